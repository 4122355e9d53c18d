// Command-line flags.
//
// A `FlagSatz` is a named set of flags. Flags are written with one or two
// dashes; a value follows after "=" or as the next argument; a boolean flag
// without a value is true ("-x=false" sets it false). Parsing stops at the
// first argument that is not a flag, or after "--". The remaining
// arguments are available from `Rest`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace norva::cmd {

class FlagSatz {
 public:
  explicit FlagSatz(std::string name) : name_(std::move(name)) {}

  void Bool(const std::string& name, bool vorgabe, const std::string& hilfe);
  void Text(const std::string& name, const std::string& vorgabe, const std::string& hilfe);

  enum class Ausgang { Ok, Hilfe, Fehler };
  // Parses `args`. On Fehler, `Meldung` holds the parser's message.
  Ausgang Parse(const std::vector<std::string>& args);

  bool HoleBool(const std::string& name) const;
  std::string HoleText(const std::string& name) const;
  const std::vector<std::string>& Rest() const { return rest_; }
  const std::string& Meldung() const { return meldung_; }

  // The flag list with help texts, as printed for -h and after errors.
  std::string Liste() const;

 private:
  struct Flag {
    bool istBool = false;
    std::string wert;
    std::string vorgabe;
    std::string hilfe;
  };
  std::string name_;
  std::map<std::string, Flag> flaggen_;
  std::vector<std::string> rest_;
  std::string meldung_;
};

}  // namespace norva::cmd

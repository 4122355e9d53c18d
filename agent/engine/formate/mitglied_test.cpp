// Member reading under the budget, and the names members are checked under.
#include "agent/engine/formate/mitglied.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace norva::engine::formate {
namespace {

// --- Names ----------------------------------------------------------------------

TEST(ArchivNamen, MitgliedBasisName) {
  // Leading "../" parts and absolute paths are reduced to their last element like any other name.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"a/b/c.exe", "c.exe"}, {"c.exe", "c.exe"}, {"ordner/", "ordner"},
      {"a/b//", "b"},         {"", "."},          {"/", "/"},
      {"../../x", "x"},       {"/abs/y", "y"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(mitgliedBasisName(ein), aus) << ein;
}

TEST(ArchivNamen, GzipMitgliedName) {
  // Uppercase suffixes are not stripped, and ".gz" alone leaves an empty name.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"a.tar.gz", "a.tar"},
      {"a.tgz", "a.tar"},
      {"a.gz", "a"},
      {"a.TGZ", "a.TGZ.tar"},
      {"a.GZ", "a.GZ"},
      {"report.pdf.exe.gz", "report.pdf.exe"},
      {"x", "x"},
      {".gz", ""},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(gzipMitgliedName(ein), aus) << ein;
}

// --- leseMitglied ------------------------------------------------------------------

class stueckStrom final : public MitgliedStrom {
 public:
  stueckStrom(std::string d, bool fehlerAmEnde) : d_(std::move(d)), fehler_(fehlerAmEnde) {}
  basis::Resultat<size_t> Lies(char* ziel, size_t n) override {
    if (pos_ == d_.size()) {
      if (fehler_) return basis::Fehler::Neu("kaputt");
      return size_t{0};
    }
    size_t k = std::min({n, d_.size() - pos_, size_t{1000}});
    std::memcpy(ziel, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string d_;
  size_t pos_ = 0;
  bool fehler_;
};

TEST(LeseMitglied, Regeln) {
  // One budget is shared by every case, so the check below proves that only the 3 bytes of "abc"
  // were charged.
  archivBudget b;
  {
    stueckStrom s("", true);  // failed before any byte: nothing, not charged
    EXPECT_FALSE(leseMitglied(s, b));
  }
  {
    stueckStrom s("abc", true);  // an error after bytes still yields them
    EXPECT_EQ(leseMitglied(s, b), "abc");
  }
  {
    // One byte over the limit: the probe finds it, and the member is refused uncharged.
    stueckStrom s(std::string(kMitgliedGrenze + 1, 'z'), false);
    EXPECT_FALSE(leseMitglied(s, b));
  }
  EXPECT_EQ(b.restBytes, 268435456 - 3);
  {
    // Exactly the limit is accepted because the probe gets 0.
    stueckStrom s(std::string(kMitgliedGrenze, 'z'), false);
    auto d = leseMitglied(s, b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), static_cast<size_t>(kMitgliedGrenze));
  }
  // 6 bytes against 5 takes the count to -1, which exhausts the budget.
  b.restBytes = 5;
  {
    stueckStrom s("123456", false);
    EXPECT_FALSE(leseMitglied(s, b));
    EXPECT_TRUE(b.erschoepft);
    EXPECT_EQ(b.grund, "entpackte Gesamtgröße über der Grenze");
  }
}

}  // namespace
}  // namespace norva::engine::formate

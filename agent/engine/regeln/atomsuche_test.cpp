/*
 * Checks AtomSuche and EnthaeltKlein against tables of texts and the atom indices or answers
 * expected. The cases cover ASCII case folding, atoms at a text's start and end, a three-byte
 * atom, stopping early through the callback, and the rejection of unsuitable atoms.
 */
#include "agent/engine/regeln/atomsuche.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace norva::engine::regeln {
namespace {

// Collects every index that Suche reports and never asks it to stop. The result is sorted because
// Suche reports in no fixed order, so it can be compared with the ascending lists of the cases.
std::vector<int> gefunden(const AtomSuche& s, std::string_view text) {
  std::vector<int> v;
  s.Suche(text, [&](int a) {
    v.push_back(a);
    return false;
  });
  std::sort(v.begin(), v.end());
  return v;
}

TEST(AtomSuche, FindetBlindFuerGrossUndKlein) {
  const AtomSuche s({"eval", "cmd", "$_get", "/dev/tcp/", "socket.socket(", "evaluate"});
  ASSERT_TRUE(s.ok());
  struct Fall {
    std::string text;
    std::vector<int> atome;
  };
  // "x EVALUATE y" yields both "eval" and "evaluate", because one key position can hold several
  // atoms. Bytes such as \x1a or \xff in the middle of an atom break the match.
  const Fall faelle[] = {
      {"", {}},
      {"eva", {}},
      {"eval", {0}},
      {"EvAl", {0}},
      {"x EVALUATE y", {0, 5}},
      {"CMD", {1}},
      {"cm", {}},
      {"xcmd", {1}},
      {"$_GET['x']", {2}},
      {"$_GET", {2}},
      {"$\x7fget", {}},  // DEL with bit 5 cleared is '_': the key passes, the comparison does not
      {"/DEV/TCP/", {3}},
      {"/dev/tc", {}},
      {"Socket.Socket(", {4}},
      {"socket.socket", {}},
      {std::string(5000, 'e') + "val", {0}},
      {"ev\x1a" "al cm\xff" "d", {}},
  };
  for (const Fall& f : faelle) EXPECT_EQ(gefunden(s, f.text), f.atome) << f.text;
}

TEST(AtomSuche, HoertAufWennGenug) {
  const AtomSuche s({"curl", "wget", "chmod"});
  int aufrufe = 0;
  // The callback returns true on its second call, so Suche stops after two of the three distinct
  // atoms and returns true.
  EXPECT_TRUE(s.Suche("curl wget chmod curl", [&](int) { return ++aufrufe == 2; }));
  EXPECT_EQ(aufrufe, 2);
  aufrufe = 0;
  // Only one distinct atom occurs, so the callback runs once and never returns true, and Suche
  // returns false.
  EXPECT_FALSE(s.Suche("curl curl curl", [&](int) { return ++aufrufe == 2; }));
  EXPECT_EQ(aufrufe, 1);  // each atom once
}

TEST(AtomSuche, UngeeigneteAtome) {
  EXPECT_FALSE(AtomSuche({"ab"}).ok());
  EXPECT_FALSE(AtomSuche({"Eval"}).ok());
  EXPECT_FALSE(AtomSuche({"\xc3\xa4xx"}).ok());
  EXPECT_TRUE(AtomSuche({}).ok());
  EXPECT_TRUE(gefunden(AtomSuche({}), "irgendwas").empty());
}

TEST(AtomSuche, EnthaeltKlein) {
  struct Fall {
    std::string text, teil;
    bool ja;
  };
  // An empty part is contained in every text, even an empty one. "PowerShel1" differs from the
  // part only in its last byte.
  const Fall faelle[] = {
      {"", "", true},
      {"", "a", false},
      {"POWERSHELL", "powershell", true},
      {"xxxxxxxxxxxxxxxxPowerShell", "powershell", true},
      {"powershel", "powershell", false},
      {"PowerShel1", "powershell", false},
      {"a/DEV/x", "/dev/", true},
      {std::string(100, 'p') + "owershell", "powershell", true},
  };
  for (const Fall& f : faelle) EXPECT_EQ(EnthaeltKlein(f.text, f.teil), f.ja) << f.text << " / " << f.teil;
}

}  // namespace
}  // namespace norva::engine::regeln

/*
 * Checks that errors match by identity and not by text, and that wrapping keeps every cause
 * reachable through Ist and Ursache. It also checks that SystemFehler maps each listed errno to
 * exactly its known cause, and that Resultat and Status report either ok or the held error.
 */
#include "agent/basis/fehler.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace norva::basis {
namespace {

const Fehler ErrTest = Fehler::Neu("test");

TEST(FehlerTest, IdentitaetNichtMeldung) {
  Fehler gleicherText = Fehler::Neu("test");
  EXPECT_EQ(gleicherText.Meldung(), ErrTest.Meldung());
  // Same text from a separate Neu call gives a separate identity.
  EXPECT_FALSE(gleicherText.Ist(ErrTest));
  EXPECT_FALSE(gleicherText == ErrTest);
  Fehler kopie = ErrTest;
  EXPECT_TRUE(kopie.Ist(ErrTest));
  EXPECT_TRUE(kopie == ErrTest);
  EXPECT_FALSE(ErrTest.Ursache().has_value());
}

TEST(FehlerTest, UmhuellenBehaeltUrsachen) {
  Fehler innen = Fehler::Mit("lesen", ErrTest);
  Fehler aussen = Fehler::Mit("laden", innen);
  EXPECT_EQ(innen.Meldung(), "lesen: test");
  EXPECT_EQ(aussen.Meldung(), "laden: lesen: test");
  EXPECT_TRUE(aussen.Ist(ErrTest));
  EXPECT_TRUE(aussen.Ist(innen));
  EXPECT_TRUE(aussen.Ist(aussen));
  // Ist walks only toward causes, so the inner error never contains the outer one.
  EXPECT_FALSE(innen.Ist(aussen));
  ASSERT_TRUE(aussen.Ursache().has_value());
  EXPECT_TRUE(*aussen.Ursache() == innen);

  Fehler eigen = Fehler::Umhuellt("ganz anders", ErrTest);
  EXPECT_EQ(eigen.Meldung(), "ganz anders");
  EXPECT_TRUE(eigen.Ist(ErrTest));
  EXPECT_FALSE(eigen.Ist(ErrNichtVorhanden));
}

TEST(FehlerTest, SystemFehlerUrsachen) {
  struct Fall {
    int errnum;
    const Fehler* ursache;
  } faelle[] = {
      {ENOENT, &ErrNichtVorhanden}, {ENOTDIR, &ErrNichtVorhanden}, {EACCES, &ErrKeinZugriff},
      {EPERM, &ErrKeinZugriff},     {EEXIST, &ErrVorhanden},       {EIO, nullptr},
  };
  // A null ursache, as for EIO, means none of the three known errors may match.
  for (const auto& f : faelle) {
    Fehler s = SystemFehler("öffnen /x", f.errnum);
    // rfind starting at position 0 succeeds only if the message begins with the prefix.
    EXPECT_EQ(s.Meldung().rfind("öffnen /x: ", 0), 0u) << s.Meldung();
    // Something must follow the prefix, namely the strerror text.
    EXPECT_GT(s.Meldung().size(), std::string("öffnen /x: ").size());
    for (const Fehler* bekannt : {&ErrNichtVorhanden, &ErrKeinZugriff, &ErrVorhanden}) {
      EXPECT_EQ(s.Ist(*bekannt), bekannt == f.ursache) << f.errnum << " " << bekannt->Meldung();
    }
    // Still recognisable after wrapping.
    if (f.ursache) {
      EXPECT_TRUE(Fehler::Mit("laden", s).Ist(*f.ursache));
    }
  }
}

TEST(FehlerTest, ResultatUndStatus) {
  Resultat<int> gut = 5;
  Resultat<int> schlecht = ErrTest;
  EXPECT_TRUE(gut.ok());
  EXPECT_EQ(*gut, 5);
  EXPECT_FALSE(schlecht.ok());
  EXPECT_TRUE(schlecht.fehler().Ist(ErrTest));
  // A default-constructed Status counts as ok.
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = ErrTest;
  EXPECT_FALSE(f.ok());
  EXPECT_TRUE(f.optional()->Ist(ErrTest));
}

}  // namespace
}  // namespace norva::basis

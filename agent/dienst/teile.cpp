#include "agent/dienst/agent.h"
#include "agent/dienst/teile_inert.h"

namespace norva::dienst {

namespace {

constexpr const char* kAufgabenNamen[] = {"ui",          "taktSchleife",     "ereignisSchleife",
                                          "signaturSchleife", "planerSchleife", "autostartSchleife",
                                          "checkSchleife",    "updateWache"};

}  // namespace

Teile StandardTeile() {
  Teile t;
  t.Ransomware = std::make_shared<InerterRansomwareWaechter>();
  t.Autostart = std::make_shared<InerterAutostartWaechter>();
  t.Updater = std::make_shared<InerterUpdater>();
  for (const char* name : kAufgabenNamen) t.Aufgaben.emplace_back(name, std::make_shared<InerteAufgabe>(name));
  return t;
}

}  // namespace norva::dienst

// The cloud component: verdicts from the management server on files the
// engine itself found nothing in.
//
// Contract:
// - The engine holds the component in its snapshot (Engine::SetzeCloud) and
//   shares it with every check that took that snapshot; it lives as long as
//   the last of them. The owner creates it; the engine never calls into it
//   under a lock.
// - Its methods are called from any thread, while checks run.
// - No component (nullptr) and a component with the option `Optionen::Cloud`
//   off are the same state: no file is a cloud candidate and
//   Engine::CloudPruefen asks nothing.
// The interface asks nothing yet: the server's question and answer are
// still to be added, and until then a component only makes files
// candidates.
#pragma once

namespace norva::engine {

class Cloud {
 public:
  virtual ~Cloud() = default;
};

}  // namespace norva::engine

// Cloud verdicts from the management server.
#pragma once

namespace norva::engine {

class Cloud {
 public:
  virtual ~Cloud() = default;
};

}  // namespace norva::engine

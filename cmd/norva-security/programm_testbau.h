// Running the program as a child of a test, in an environment of the test's
// own: no variable of the test process leaks into it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace norva::cmd::testbau {

// The environment of a service whose data, hosts file, watched folders and
// home all lie below `dir`.
inline std::vector<std::string> DienstUmgebung(const std::string& dir, const std::string& daten) {
  return {"PATH=/usr/bin:/bin",         "KOVRA_SPRACHE=de",
          "KOVRA_DATEN=" + daten,       "KOVRA_HOSTS=" + dir + "/hosts",
          "KOVRA_ECHTZEIT_ORTE=" + dir + "/echtzeit", "HOME=" + dir};
}

// Starts the program with `args` (after its own name) and exactly the
// environment `env`; standard input and output are /dev/null, standard
// error goes to the file `err`. Returns the child's pid, or -1.
inline pid_t StarteProgramm(const std::vector<std::string>& args, std::vector<std::string> env,
                            const std::string& err) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  int nul = ::open("/dev/null", O_RDWR);
  ::dup2(nul, 0);
  ::dup2(nul, 1);
  std::vector<std::string> a = {NORVA_PROGRAMM};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace norva::cmd::testbau

// Background mode of one thread: a scan that spares the machine runs its
// threads at the lowest processor and disk priority, while the agent's other
// threads (real-time protection, the interface) keep theirs.
//
// Every thread of a sparing job (each worker, the feeding walk, the counting
// pass) creates one `Hintergrundmodus` on its own stack and lets it end
// there; it must be destroyed by the thread that created it. Threads started
// by a thread while it is in background mode inherit the low priorities.
//
// Linux form: nice 19 (setpriority on the thread id) and the idle I/O class
// (ioprio_set); the previous values are restored at the end. Both steps are
// best effort and report nothing: lowering the nice value back needs root
// (CAP_SYS_NICE), so an unprivileged agent's thread stays at 19, and a
// kernel without I/O priorities keeps only the nice value.
#pragma once

namespace norva::scanner {

class Hintergrundmodus {
 public:
  // Switches the calling thread into background mode if `an` is true;
  // with false the object does nothing, so a caller can always create one.
  explicit Hintergrundmodus(bool an = true);
  // Restores the values the thread had before.
  ~Hintergrundmodus();

  Hintergrundmodus(const Hintergrundmodus&) = delete;
  Hintergrundmodus& operator=(const Hintergrundmodus&) = delete;

 private:
  int faden_ = -1;   // the thread's id; -1 when not switched
  int nice_ = 0;     // nice value before
  int ioprio_ = -1;  // I/O priority before; -1 when unknown
  bool niceGemerkt_ = false;
};

}  // namespace norva::scanner

// Which folders a scan walk does not enter because their files live on
// another machine or are no files at all.
//
// Linux form: a folder is foreign when its device is that of a mount whose
// type `pfade::PseudoOderEntfernt` names (network file systems such as nfs,
// cifs, sshfs; kernel views such as proc and sysfs) or that is FUSE ("fuse",
// "fuse.<name>"): a FUSE server may be remote, slow or hostile, and reading
// through it makes the scan wait on another process. "fuseblk" (a local
// disk driven through FUSE, such as NTFS) and tmpfs (/tmp, /dev/shm) are
// local and scanned.
//
// A `Dateisysteme` is read once per job from mountinfo and is immutable
// afterwards, so any number of threads may call `Fremd` at the same time.
// Mounts made while the job runs are not seen.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norva::scanner {

class Dateisysteme {
 public:
  // The mounts of the running system (<wurzel>/proc/self/mountinfo); mount
  // points are joined with `wurzel` as the pfade functions do. An unreadable
  // file gives a table in which nothing is foreign.
  static Dateisysteme Lies(std::string_view wurzel = "/");
  // The mounts described by `mountinfo` (the text of a mountinfo file);
  // malformed lines and device numbers are passed over.
  static Dateisysteme Aus(std::string_view mountinfo, std::string_view wurzel = "/");

  // True if the folder `pfad`, whose device is `geraet` (st_dev of the
  // opened folder), is foreign: `geraet` belongs to a foreign mount, or
  // `pfad` is itself the mount point of one. The second test is lexical, so
  // the walk can pass over a hung network mount without querying it; the
  // mount seen at a point is the last one mounted there.
  bool Fremd(std::string_view pfad, dev_t geraet) const;

  // True for the mount types whose files the walk never reads.
  static bool FremderTyp(std::string_view typ);

 private:
  std::vector<dev_t> geraete_;               // sorted, each once
  std::set<std::string, std::less<>> orte_;  // cleaned mount points
};

}  // namespace norva::scanner

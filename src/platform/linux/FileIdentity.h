#pragma once
// Which file, in which state, stands at a path: device, inode, size and change times. Equal
// identities mean a reader may keep what it concluded from the file the last time.

#include <sys/stat.h>

namespace dialgrove::platform::linux {

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;

  static FileIdentity of(const struct stat &st) {
    return FileIdentity{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  bool operator==(const FileIdentity &) const = default;
};

} // namespace dialgrove::platform::linux

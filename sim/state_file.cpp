/*
 * Keeps a device's memory bytes either in the object, when the path is empty, or in a file that
 * several processes share. Load reads the whole file and treats a missing file as empty. Save
 * writes a uniquely named temporary beside the file and renames it over the target. Open, write
 * and rename failures are reported at most once per object.
 */
#include "state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dravn_sim {

std::vector<uint8_t> SimStateFile::Load() const {
  if (m_path.empty()) return m_memory;
  std::vector<uint8_t> bytes;
  int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) Report("read", errno);  // nothing stored yet is no fault
    return bytes;
  }
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  close(fd);
  return bytes;
}

bool SimStateFile::Save(const std::vector<uint8_t>& bytes) {
  if (m_path.empty()) {
    m_memory = bytes;
    return true;
  }
  // Write beside the file and rename over it, so that no process ever
  // reads a half-written state.
  static std::atomic<unsigned> counter{0};
  // The name joins the process id and a per-process counter, so no two savers, in one process or
  // several, share a temporary.
  std::string temp = m_path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Report("write", errno);
    return false;
  }
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      // A write of zero bytes counts as a full disk, so the loop cannot spin.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && !error) error = errno;
  // The rename happens only after a clean write and close, so a failed save leaves the old
  // contents in place.
  if (!error && rename(temp.c_str(), m_path.c_str()) != 0) error = errno;
  if (error) {
    unlink(temp.c_str());
    Report("write", error);
  }
  return !error;
}

void SimStateFile::Report(const char* what, int error) const {
  // Later failures print nothing more. m_reported is mutable so that the const Load can set it.
  if (m_reported) return;
  m_reported = true;
  fprintf(stderr, "dravn-sim: cannot %s state file %s: %s; the device's memory is not kept\n", what, m_path.c_str(),
          strerror(error));
}

}  // namespace dravn_sim

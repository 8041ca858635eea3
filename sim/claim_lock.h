// A claim of a simulated interface that other processes see, as usbfs
// keeps it: the claim belongs to an open file, so the kernel gives it back
// when the claimer releases it, closes its last descriptor or dies.
#ifndef DRAVN_SIM_CLAIM_LOCK_H
#define DRAVN_SIM_CLAIM_LOCK_H

#include <sys/types.h>

#include <string>

#include "scenario.h"

namespace dravn_sim {

class SimClaimLock {
 public:
  // The device is known to other processes by its scenario file and its
  // bus and address.
  SimClaimLock(const std::string& scenarioPath, const SimDeviceSpec& spec);
  ~SimClaimLock();
  SimClaimLock(const SimClaimLock&) = delete;
  SimClaimLock& operator=(const SimClaimLock&) = delete;

  // 0, or LIBUSB_ERROR_BUSY when another open file holds the interface
  // (another process, or one that shares none of this claim's files).
  int Take(int interfaceNumber);
  // The claimer gives every interface back: a process that shares the file
  // (a fork that has not run another program yet) loses it too, as with
  // usbfs's release.
  void Release();
  // The claimer closes its file: the claim lasts while a forked process
  // still holds the file, as a usbfs file's claims do.
  void Close();

 private:
  off_t m_base = -1;  // first byte of the device's range in the claims file; -1 when claims stay in-process
  int m_fd = -1;      // the open file that holds this process's claim
};

}  // namespace dravn_sim

#endif

// The exclusive-access table across real processes. Every test that
// touches System V objects runs in an IPC namespace of its own.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common_layer_util.h"
#include "dravn_paths.h"
#include "exclusive_table.h"
#include "test_support.h"
#include "usb_manager.h"

namespace {
// The manager's pauses while it waits for the daemon's answer, counted
// rather than timed: a busy machine stretches a wait but never adds a pause.
constexpr useconds_t kDaemonPause = 10000;
// With 10000-microsecond pauses, 100 tries make the wait for the daemon about one second.
constexpr int kDaemonTries = 100;
// Atomic because usleep may be called from any thread of the process.
std::atomic<int> g_daemonPauses{0};
}  // namespace

// The library's pauses go through here, so that a test can count them.
extern "C" int usleep(useconds_t microseconds) {
  if (microseconds == kDaemonPause) ++g_daemonPauses;
  // Splits the microseconds into seconds and nanoseconds, for example 10000 into {0, 10000000}; a
  // signal during the sleep resumes it with the time left, and any other error gives -1.
  timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

namespace {

using common_layer_test::DeadPidText;
using common_layer_test::HideDirectory;
using common_layer_test::LogToStderr;
using common_layer_test::Peer;
using common_layer_test::RunIsolated;
using common_layer_test::StderrCapture;

// 454 bytes are a 14-byte magic followed by 8 records of 55 bytes (14 + 8 × 55).
constexpr key_t kFirstKey = 0x43A0D0;
constexpr int kSize = 454;
// 20 characters, so with its terminator it fills the first 21 bytes of a 30-byte name field.
const char kDevice[] = "DocuvaneRK50:001:002";

// The segment seen as bytes, the way another program of the package sees
// it: magic at 0, record k at 14 + 55k with name, pid and state at +0, +30
// and +40.
class RawTable {
 public:
  // Without IPC_CREAT this attaches only to a segment that already exists; both a failed shmget
  // and a failed shmat end as a null base, which Ok reports.
  explicit RawTable(key_t key = kFirstKey) {
    int id = shmget(key, kSize, 0);
    void* addr = id < 0 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
    m_base = addr == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(addr);
  }
  ~RawTable() {
    if (m_base) shmdt(m_base);
  }
  bool Ok() const { return m_base != nullptr; }
  char* Bytes() const { return m_base; }
  // strnlen bounds each read to its field, so a field with no terminator does not run into the
  // next one.
  std::string Name(int k) const { return Text(k, 0, 30); }
  std::string Pid(int k) const { return Text(k, 30, 10); }
  std::string State(int k) const { return Text(k, 40, 15); }
  // The whole 55-byte record is zeroed first, so the terminators stay in place; callers keep the
  // name under 30, the pid under 10 and the state under 15 bytes.
  void Set(int k, const std::string& name, const std::string& pid, const std::string& state) {
    char* r = m_base + 14 + 55 * k;
    memset(r, 0, 55);
    memcpy(r, name.data(), name.size());
    memcpy(r + 30, pid.data(), pid.size());
    memcpy(r + 40, state.data(), state.size());
  }
  // The record holding `name`, or -1.
  int Find(const std::string& name) const {
    // Scans all 8 records in order, so the first match is the one returned.
    for (int k = 0; k < 8; ++k)
      if (Name(k) == name) return k;
    return -1;
  }

 private:
  std::string Text(int k, int offset, int size) const {
    const char* f = m_base + 14 + 55 * k + offset;
    return std::string(f, strnlen(f, static_cast<size_t>(size)));
  }
  char* m_base = nullptr;
};

// Asks only whether an object exists under the key; neither call creates one.
bool SegmentExists(key_t key) { return shmget(key, kSize, 0) >= 0; }
bool SemaphoreExists(key_t key) { return semget(key, 1, 0) >= 0; }

std::string OwnPid() { return std::to_string(getpid()); }

// How many daemon-wait pauses `f` makes.
template <typename F>
int Pauses(F f) {
  // The difference in the counter is the number of daemon pauses made during f, as long as nothing
  // else in the process pauses for that length meanwhile.
  const int before = g_daemonPauses.load();
  f();
  return g_daemonPauses.load() - before;
}

const char* KindName(KeloBackendKind k) { return k == KELO_BACKEND_MAIN ? "Main" : "Second"; }

class ExclusiveKind : public testing::TestWithParam<KeloBackendKind> {};

std::string KindLabel(const testing::TestParamInfo<KeloBackendKind>& info) { return KindName(info.param); }

// A new table is a 454-byte segment open to all (0777) with a semaphore at 1, the 14-byte magic
// and 440 zero bytes. Taking the device fills record 0 with name, own pid and Reserved and gives
// the semaphore back; ending it keeps the name, clears all 10 pid bytes and writes Release.
TEST(ExclusiveTable, NewSegmentLayoutAndOneRecordWritten) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr);
  ASSERT_TRUE(mgr.InitShareMemory());
  struct shmid_ds ds;
  int id = shmget(kFirstKey, kSize, 0);
  ASSERT_GE(id, 0);
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 454u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0777u);
  int sem = semget(kFirstKey, 1, 0);
  ASSERT_GE(sem, 0);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 1);

  RawTable raw;
  ASSERT_TRUE(raw.Ok());
  EXPECT_EQ(std::string(raw.Bytes(), 14), std::string("DravnExcusive\0", 14));
  EXPECT_EQ(std::string(raw.Bytes() + 14, 440), std::string(440, '\0'));

  ASSERT_EQ(mgr.StartExcusive(kDevice), 0);
  const char* r = raw.Bytes() + 14;
  EXPECT_EQ(std::string(r, 21), std::string(kDevice) + '\0');
  EXPECT_EQ(std::string(r + 30), OwnPid());
  EXPECT_EQ(std::string(r + 40, 9), std::string("Reserved\0", 9));
  // 385 bytes are the 7 records after the first (7 × 55).
  EXPECT_EQ(std::string(raw.Bytes() + 14 + 55, 385), std::string(385, '\0'));  // the other 7
  EXPECT_EQ(semctl(sem, 0, GETVAL), 1);                                        // given back

  ASSERT_TRUE(mgr.EndExcusive(kDevice));
  EXPECT_EQ(raw.Name(0), kDevice);
  EXPECT_EQ(raw.Pid(0), "");
  EXPECT_EQ(std::string(r + 30, 10), std::string(10, '\0'));
  EXPECT_EQ(raw.State(0), "Release");
}

// Who the pid of the record names before and after.
enum PidKind { kEmpty, kOwn, kRunning, kDead, kInjected };

// What one backend should do with a starting record: the result of StartExcusive, the record after
// it, whether it waited the full kDaemonTries pauses, and the record after EndExcusive.
struct Expect {
  int status;
  const char* state;  // after CreateControlFile
  PidKind pid;
  bool waits;            // about one second for the daemon
  const char* endState;  // after DeleteControlFile
  PidKind endPid;
};

// A starting state and owner for the record, with what each of the two backends should do from
// there.
struct TransitionCase {
  const char* label;
  const char* state;
  PidKind pid;
  Expect second, main;
};
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.label; }

// The backends differ where a daemon or requester holds the record: after SBRelease the second
// takes the device while the main one leaves the record alone; on a Request by a live process the
// second answers 3 while the main one waits and leaves the record; and after a takeover the main
// one ends in Release where the second leaves Request. A record that is Reserved without a live
// owner is taken over by both, and an unknown state makes both wait the full second and change
// nothing.
const TransitionCase kTransitions[] = {
    // The daemon holds it and does not answer: ask, wait, go on.
    {"DaemonHolds",
     "SBReserved",
     kRunning,
     {0, "Request", kOwn, true, "Request", kEmpty},
     {0, "Request", kOwn, true, "Release", kEmpty}},
    {"DaemonReleased",
     "SBRelease",
     kRunning,
     {0, "Reserved", kOwn, false, "Release", kEmpty},
     {0, "SBRelease", kRunning, false, "SBRelease", kRunning}},
    {"Released",
     "Release",
     kEmpty,
     {0, "Reserved", kOwn, false, "Release", kEmpty},
     {0, "Release", kEmpty, false, "Release", kEmpty}},
    {"RequestedByRunning",
     "Request",
     kRunning,
     {3, "Request", kRunning, false, "Request", kRunning},
     {0, "Request", kRunning, true, "Request", kRunning}},
    {"RequestedByDead",
     "Request",
     kDead,
     {0, "Reserved", kOwn, true, "Release", kEmpty},
     {0, "Request", kDead, true, "Request", kDead}},
    {"ReservedByRunning",
     "Reserved",
     kRunning,
     {3, "Reserved", kRunning, false, "Reserved", kRunning},
     {3, "Reserved", kRunning, false, "Reserved", kRunning}},
    {"ReservedByItself",
     "Reserved",
     kOwn,
     {3, "Reserved", kOwn, false, "Release", kEmpty},
     {3, "Reserved", kOwn, false, "Release", kEmpty}},
    {"ReservedByDead",
     "Reserved",
     kDead,
     {0, "Request", kOwn, true, "Request", kEmpty},
     {0, "Request", kOwn, true, "Release", kEmpty}},
    {"ReservedWithoutPid",
     "Reserved",
     kEmpty,
     {0, "Request", kOwn, true, "Request", kEmpty},
     {0, "Request", kOwn, true, "Release", kEmpty}},
    // Shell text in the pid field names no process: a dead owner.
    {"ReservedByInjectedText",
     "Reserved",
     kInjected,
     {0, "Request", kOwn, true, "Request", kEmpty},
     {0, "Request", kOwn, true, "Release", kEmpty}},
    {"UnknownState",
     "Idle",
     kRunning,
     {0, "Idle", kRunning, true, "Idle", kRunning},
     {0, "Idle", kRunning, true, "Idle", kRunning}},
};

class Transition : public testing::TestWithParam<std::tuple<KeloBackendKind, TransitionCase>> {};

// Record 0 belongs to another device held by a live process and must come out untouched; the
// device under test sits in record 2, so the manager has to find it by name rather than by
// position.
TEST_P(Transition, AnswersAndRecordFollowTheState) {
  if (!RunIsolated({"--ipc"})) return;
  const KeloBackendKind kind = std::get<0>(GetParam());
  const TransitionCase& c = std::get<1>(GetParam());
  const Expect& e = kind == KELO_BACKEND_MAIN ? c.main : c.second;

  // Stays alive until the test ends, so its pid names a running process throughout.
  Peer running([] { return 0; });
  // Taken from a process already reaped, so the pid names no process.
  const std::string dead = DeadPidText();
  auto text = [&](PidKind k) -> std::string {
    switch (k) {
      case kOwn:
        return OwnPid();
      case kRunning:
        return running.PidText();
      case kDead:
        return dead;
      case kInjected:
        return "$(id>&2)";
      default:
        return "";
    }
  };

  KeloManagerUsb mgr(nullptr, kind);
  ASSERT_TRUE(mgr.InitShareMemory());
  RawTable raw;
  raw.Set(0, "SelkoS150:001:009", running.PidText(), "Reserved");  // another device, not touched
  raw.Set(2, kDevice, text(c.pid), c.state);

  int status = -1;
  // Exactly kDaemonTries pauses means the manager waited the whole second with no answer; zero
  // means it did not wait at all.
  int pauses = Pauses([&] { status = mgr.StartExcusive(kDevice); });
  EXPECT_EQ(status, e.status);
  EXPECT_EQ(raw.State(2), e.state);
  EXPECT_EQ(raw.Pid(2), text(e.pid));
  EXPECT_EQ(pauses, e.waits ? kDaemonTries : 0);

  EXPECT_TRUE(mgr.EndExcusive(kDevice));
  EXPECT_EQ(raw.State(2), e.endState);
  EXPECT_EQ(raw.Pid(2), text(e.endPid));
  EXPECT_EQ(raw.Name(2), kDevice);
  EXPECT_EQ(raw.Name(0), "SelkoS150:001:009");
  EXPECT_EQ(raw.State(0), "Reserved");
}

INSTANTIATE_TEST_SUITE_P(States, Transition,
                         testing::Combine(testing::Values(KELO_BACKEND_SECOND, KELO_BACKEND_MAIN),
                                          testing::ValuesIn(kTransitions)),
                         [](const auto& info) {
                           return std::string(KindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).label;
                         });

TEST_P(ExclusiveKind, DaemonHandsTheDeviceOver) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr, GetParam());
  ASSERT_TRUE(mgr.InitShareMemory());
  const std::string parent = OwnPid();

  // A stand-in for the scan-button daemon: holds the device, and releases
  // it when someone asks.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t daemon = fork();
  if (daemon == 0) {
    CExclusiveTable table(KELO_BACKEND_SECOND);
    // A failed p leaves the semaphore untaken, so the child exits without calling v.
    if (!table.InitShareMemory() || !table.p()) _exit(2);
    RawTable raw;
    raw.Set(3, kDevice, OwnPid(), "SBReserved");
    table.v();
    char c = 0;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    for (int i = 0; i < 2000; ++i) {
      if (!table.p()) _exit(2);
      if (raw.State(3) == "Request") {
        bool asker = raw.Pid(3) == parent;
        raw.Set(3, kDevice, raw.Pid(3), "SBRelease");
        table.v();
        _exit(asker ? 0 : 3);
      }
      table.v();
      usleep(2000);
    }
    _exit(4);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  int status = -1;
  int pauses = Pauses([&] { status = mgr.StartExcusive(kDevice); });
  EXPECT_EQ(status, 0);
  // Fewer than 100 pauses means the SBRelease answer ended the wait before its limit.
  EXPECT_LT(pauses, kDaemonTries) << "the daemon's answer ends the wait";
  int exitStatus = 0;
  waitpid(daemon, &exitStatus, 0);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << "the daemon saw no request from us";
  RawTable raw;
  EXPECT_EQ(raw.State(3), "Reserved");
  EXPECT_EQ(raw.Pid(3), OwnPid());

  EXPECT_TRUE(mgr.EndExcusive(kDevice));
  EXPECT_EQ(raw.State(3), "Release");
  EXPECT_EQ(raw.Pid(3), "");
}

// The owner takes the device in a process that stays alive, so the record keeps its pid and a
// second taker gets 3 with the record unchanged. Finish ends and reaps the owner; only then is the
// pid dead, and the next try writes Request under its own pid and waits the full second for a
// daemon that never answers.
TEST_P(ExclusiveKind, BusyWhileTheOwnerRunsTakenOverWhenItIsGone) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr, GetParam());
  ASSERT_TRUE(mgr.InitShareMemory());
  const KeloBackendKind kind = GetParam();
  // The owner takes the device and dies without giving it back.
  Peer owner([kind] {
    KeloManagerUsb other(nullptr, kind);
    return other.InitShareMemory() ? other.StartExcusive(kDevice) : 99;
  });
  RawTable raw;
  int k = raw.Find(kDevice);
  ASSERT_GE(k, 0);
  EXPECT_EQ(raw.Pid(k), owner.PidText());
  EXPECT_EQ(raw.State(k), "Reserved");

  EXPECT_EQ(mgr.StartExcusive(kDevice), 3);
  EXPECT_EQ(raw.Pid(k), owner.PidText());
  EXPECT_EQ(owner.Finish(), 0);

  int status = -1;
  int pauses = Pauses([&] { status = mgr.StartExcusive(kDevice); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pauses, kDaemonTries);  // asked a daemon that is not there
  EXPECT_EQ(raw.Pid(k), OwnPid());
  EXPECT_EQ(raw.State(k), "Request");
}

// All 8 records are held by one live process, so a ninth name gets 10 and overwrites nothing; once
// that process is reaped, the first record is reused for the new name.
TEST_P(ExclusiveKind, FullTableAnswersNoMemoryUntilAnOwnerIsGone) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr, GetParam());
  ASSERT_TRUE(mgr.InitShareMemory());
  Peer holder([] { return 0; });
  RawTable raw;
  for (int k = 0; k < 8; ++k) raw.Set(k, "dev" + std::to_string(k), holder.PidText(), "Reserved");

  EXPECT_EQ(mgr.StartExcusive("dev8"), 10);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(raw.Name(k), "dev" + std::to_string(k));

  holder.Finish();
  EXPECT_EQ(mgr.StartExcusive("dev8"), 0);
  EXPECT_EQ(raw.Name(0), "dev8");
  EXPECT_EQ(raw.Pid(0), OwnPid());
  EXPECT_EQ(raw.State(0), "Reserved");
}

// A new name takes the first record after those in use, and a record now held by someone else
// under another name causes no wait. EndExcusive with nullptr releases the device this manager
// took last, record 2, and leaves record 1 alone.
TEST_P(ExclusiveKind, NewNameTakesItsOwnRecordAfterAnEarlierOne) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr, GetParam());
  ASSERT_TRUE(mgr.InitShareMemory());
  Peer holder([] { return 0; });
  RawTable raw;
  raw.Set(0, "SelkoS150:001:009", holder.PidText(), "Reserved");
  ASSERT_EQ(mgr.StartExcusive("Selko2S420:001:003"), 0);
  ASSERT_EQ(raw.Find("Selko2S420:001:003"), 1);
  raw.Set(1, "Selko2S420:001:003", holder.PidText(), "Reserved");  // someone else has it now

  // Another device: no waiting on the earlier record, a record of its own.
  int status = -1;
  int pauses = Pauses([&] { status = mgr.StartExcusive("BrennaB700:002:004"); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pauses, 0);
  int k = raw.Find("BrennaB700:002:004");
  ASSERT_EQ(k, 2);
  EXPECT_EQ(raw.Pid(k), OwnPid());
  EXPECT_EQ(raw.State(k), "Reserved");
  EXPECT_TRUE(mgr.EndExcusive(nullptr));
  EXPECT_EQ(raw.State(k), "Release");
  EXPECT_EQ(raw.Pid(1), holder.PidText());
}

// A 30-character name leaves no room for the terminator in the 30-byte field and gets 4; the empty
// name gets 4 without any pause, and the whole table is still zero afterwards, while 29 characters
// are accepted.
TEST_P(ExclusiveKind, EmptyOrOverlongNameIsRefused) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr, GetParam());
  ASSERT_TRUE(mgr.InitShareMemory());
  RawTable raw;
  const std::string longest(29, 'a');
  EXPECT_EQ(mgr.StartExcusive((longest + "b").c_str()), 4);
  EXPECT_EQ(Pauses([&] { EXPECT_EQ(mgr.StartExcusive(""), 4); }), 0);  // would match a free record
  EXPECT_EQ(std::string(raw.Bytes() + 14, 440), std::string(440, '\0'));
  EXPECT_EQ(mgr.StartExcusive(longest.c_str()), 0);
  EXPECT_EQ(raw.Name(0), longest);
  EXPECT_EQ(raw.Pid(0), OwnPid());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExclusiveKind, testing::Values(KELO_BACKEND_SECOND, KELO_BACKEND_MAIN), KindLabel);

// The segment and semaphore outlive a process that attaches and releases while another is still
// attached; after the last release both are gone. Later calls then find no table: StartExcusive
// gives 4 and EndExcusive false.
TEST(ExclusiveTable, LastProcessToDetachRemovesSegmentAndSemaphore) {
  if (!RunIsolated({"--ipc"})) return;
  KeloManagerUsb mgr(nullptr);
  ASSERT_TRUE(mgr.InitShareMemory());
  // Another process attaches and detaches: we are still attached.
  Peer other(
      [] {
        KeloManagerUsb m(nullptr);
        if (!m.InitShareMemory()) return 1;
        m.ReleaseShareMemory();
        return SegmentExists(kFirstKey) && SemaphoreExists(kFirstKey) ? 0 : 2;
      },
      false);
  EXPECT_EQ(other.Finish(), 0);
  EXPECT_TRUE(SegmentExists(kFirstKey));
  EXPECT_TRUE(SemaphoreExists(kFirstKey));
  mgr.ReleaseShareMemory();
  EXPECT_FALSE(SegmentExists(kFirstKey));
  EXPECT_FALSE(SemaphoreExists(kFirstKey));
  mgr.ReleaseShareMemory();  // a second release does nothing
  EXPECT_EQ(mgr.StartExcusive(kDevice), 4);
  EXPECT_FALSE(mgr.EndExcusive(kDevice));
}

// A segment under the first key whose bytes lack the magic makes the manager create its segment
// and semaphore under the next key, leaving the foreign segment as it found it and making no
// semaphore under the first key. A second process lands on the same next-key table, where the
// device is already held, so it gets 3.
TEST(ExclusiveTable, ForeignSegmentUnderTheFirstKeyIsSkipped) {
  if (!RunIsolated({"--ipc"})) return;
  // Open to everyone: the table asks for every permission of a segment it
  // looks at, and only root is granted what the mode withholds.
  int foreign = shmget(kFirstKey, kSize, IPC_CREAT | IPC_EXCL | 0777);
  ASSERT_GE(foreign, 0);
  char* f = static_cast<char*>(shmat(foreign, nullptr, 0));
  strcpy(f, "SomebodyElse");
  {
    KeloManagerUsb mgr(nullptr);
    ASSERT_TRUE(mgr.InitShareMemory());
    EXPECT_TRUE(SegmentExists(kFirstKey + 1));
    EXPECT_TRUE(SemaphoreExists(kFirstKey + 1));
    EXPECT_FALSE(SemaphoreExists(kFirstKey));
    ASSERT_EQ(mgr.StartExcusive(kDevice), 0);
    RawTable ours(kFirstKey + 1);
    EXPECT_EQ(ours.Name(0), kDevice);
    EXPECT_STREQ(f, "SomebodyElse");
    EXPECT_EQ(std::string(f + 14, 440), std::string(440, '\0'));

    // A second process finds the same table.
    Peer other(
        [] {
          KeloManagerUsb m(nullptr);
          return m.InitShareMemory() ? m.StartExcusive(kDevice) : 99;
        },
        false);
    EXPECT_EQ(other.Finish(), 3);
  }  // the manager's end detaches and removes ours
  EXPECT_FALSE(SegmentExists(kFirstKey + 1));
  EXPECT_FALSE(SemaphoreExists(kFirstKey + 1));
  EXPECT_TRUE(SegmentExists(kFirstKey));
  shmdt(f);
}

TEST(ExclusiveTable, TwoThreadsOfOneProcessNeverHoldItTogether) {
  if (!RunIsolated({"--ipc"})) return;
  // The signal watcher gives the device back from its own thread while the
  // SANE thread may be taking it: p and v of one attachment run at once.
  alarm(30);  // a v turned into a p would hang both
  CExclusiveTable table(KELO_BACKEND_SECOND);
  ASSERT_TRUE(table.InitShareMemory());
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  // Each thread runs 50000 p and v pairs; the inside counter goes above 1 only if both threads are
  // between p and v at once.
  auto hammer = [&] {
    for (int i = 0; i < 50000; ++i) {
      if (!table.p()) {
        ++failures;
        return;
      }
      if (++inside != 1) ++overlaps;
      --inside;
      if (!table.v()) {
        ++failures;
        return;
      }
    }
  };
  std::thread a(hammer), b(hammer);
  a.join();
  b.join();
  alarm(0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  // A semaphore back at 1 shows that every p was matched by one v.
  EXPECT_EQ(semctl(semget(kFirstKey, 1, 0), 0, GETVAL), 1);
}

// The segment has the magic and is open to all, but the semaphore is open to root only, so user
// 65534 fails every InitShareMemory. The attach count it returns must be 0, showing that a failed
// init detaches; codes 90 to 92 tell apart the other ways the peer can fail.
TEST(ExclusiveTable, SemaphoreClosedToUsLeavesNothingAttached) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to take another user's rights";
  if (!RunIsolated({"--ipc"})) return;
  // A usable table, but a semaphore that only root may use.
  int id = shmget(kFirstKey, kSize, IPC_CREAT | IPC_EXCL | 0777);
  ASSERT_GE(id, 0);
  char* t = static_cast<char*>(shmat(id, nullptr, 0));
  memcpy(t, "DravnExcusive", 14);
  shmdt(t);
  ASSERT_GE(semget(kFirstKey, 1, IPC_CREAT | IPC_EXCL | 0600), 0);
  Peer user(
      [id] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
        KeloManagerUsb m(nullptr);
        // SANE open asks again at each try.
        for (int i = 0; i < 3; ++i)
          if (m.InitShareMemory()) return 91;
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0) return 92;
        return static_cast<int>(ds.shm_nattch);
      },
      false);
  EXPECT_EQ(user.Finish(), 0);
  EXPECT_TRUE(SegmentExists(kFirstKey));  // not ours to remove
}

// As root, the root-only segment is tried by user 65534; otherwise the caller's own segment is set
// to mode 0. Either way the table cannot be attached, so init fails, StartExcusive gives 4 and
// EndExcusive false; the records stay zero and nothing is created under the next key, so this
// segment is not handled like a foreign one.
TEST(ExclusiveTable, TableThatCannotBeAttachedFailsEveryStep) {
  if (!RunIsolated({"--ipc"})) return;
  // Root's table, open to root only, seen by another user; an ordinary
  // user's own table of mode 0, which its owner cannot attach either.
  const bool root = getuid() == 0;
  int id = shmget(kFirstKey, kSize, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0);
  char* t = static_cast<char*>(shmat(id, nullptr, 0));
  memcpy(t, "DravnExcusive", 14);
  if (!root) {
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.mode = 0;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
  }
  Peer user(
      [root] {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
        KeloManagerUsb m(nullptr);
        if (m.InitShareMemory()) return 1;
        if (m.StartExcusive(kDevice) != 4) return 2;
        if (m.EndExcusive(kDevice)) return 3;
        return 0;
      },
      false);
  EXPECT_EQ(user.Finish(), 0);
  EXPECT_EQ(std::string(t + 14, 440), std::string(440, '\0'));
  EXPECT_FALSE(SegmentExists(kFirstKey + 1));  // nothing made elsewhere
  shmdt(t);
}

struct LivenessCase {
  const char* label;
  std::string pid;
  bool alive;
};

// Only a text made wholly of digits that names a running process counts: signs, blanks, trailing
// text, shell text, zero, a one-character text, eleven digits and values beyond int are refused,
// as is a null pointer.
TEST(Liveness, OnlyDigitsNameAProcessAndItMustRun) {
  Peer running([] { return 0; });
  const LivenessCase cases[] = {
      {"own", OwnPid(), true},
      {"running", running.PidText(), true},
      {"dead", DeadPidText(), false},
      {"empty", "", false},
      {"one character", "1", false},
      {"zero", "0", false},
      {"zeros", "00", false},  // once matched a time column
      {"sign", "+" + running.PidText(), false},
      {"blank", " " + running.PidText(), false},
      {"trailing text", running.PidText() + "x", false},
      {"shell", "$(id>&2)", false},
      {"shell list", "1;id>&2", false},
      {"eleven digits", "12345678901", false},
      {"beyond int", "4294967297", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckPidIsRunnable(c.pid.c_str()), c.alive) << c.label;
  EXPECT_FALSE(CheckPidIsRunnable(nullptr));
}

// ps and grep: found under the system tool directories, as callers still
// require them at init.
struct ToolCase {
  // Tools to link into the usr-bin and bin directories, and where each tool should be found.
  const char* label;
  std::vector<std::string> usrBin, bin;  // tools placed in each directory
  bool found;
  const char* psDir;  // "usr", "bin" or "" when not found
  const char* grepDir;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

class ToolPath : public testing::TestWithParam<ToolCase> {};

// In a private mount namespace each directory is covered by an empty one holding links to only the
// listed tools. The usr-bin directory is tried first, a missing tool leaves its path empty and
// logs a not-found message, and the result is true only when both tools were found.
TEST_P(ToolPath, FirstDirectoryThatHasTheToolWins) {
  if (!RunIsolated({"--mount"})) return;
  const ToolCase& c = GetParam();
  for (auto [dir, tools] : {std::pair{DRAVN_USR_BIN_DIR, c.usrBin}, std::pair{DRAVN_BIN_DIR, c.bin}}) {
    HideDirectory(dir);
    for (const std::string& t : tools)
      ASSERT_EQ(symlink(("/usr/bin/" + t).c_str(), (std::string(dir) + "/" + t).c_str()), 0);
  }
  // Level 1 is enough for the not-found messages to be written.
  LogToStderr level(1);
  StderrCapture capture;
  KeloManagerUsb mgr(nullptr);
  EXPECT_EQ(mgr.InitSystemToolPath(), c.found);
  std::string log = capture.Stop();
  auto where = [](const char* d, const char* tool) -> std::string {
    if (!*d) return "";
    return std::string(std::string(d) == "usr" ? DRAVN_USR_BIN_DIR : DRAVN_BIN_DIR) + "/" + tool;
  };
  EXPECT_EQ(mgr.GetPsPath(), where(c.psDir, "ps"));
  EXPECT_EQ(mgr.GetGrepPath(), where(c.grepDir, "grep"));
  EXPECT_EQ(log.find("system command 'ps' is not found") != std::string::npos, !*c.psDir) << log;
  EXPECT_EQ(log.find("system command 'grep' is not found") != std::string::npos, !*c.grepDir) << log;
}

// PsOnlyInBin shows the fall-back to bin for one tool; GrepMissing shows that ps is still resolved
// even though the result is false.
const ToolCase kTools[] = {
    {"BothInUsrBin", {"ps", "grep"}, {"ps", "grep"}, true, "usr", "usr"},
    {"PsOnlyInBin", {"grep"}, {"ps"}, true, "bin", "usr"},
    {"GrepMissing", {"ps"}, {}, false, "usr", ""},
    {"NeitherFound", {}, {}, false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolPath, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<ToolCase>& info) { return info.param.label; });

}  // namespace

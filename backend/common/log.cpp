/*
 * Writes the backend's diagnostic lines and a separate USB trace. StartLog reads DRAVN_DEBUG once
 * to set the level and where lines go (stderr, a dated file, or both), and WriteLog then formats
 * each line in a stack buffer and writes it under g_logMutex. StartUsbLog opens a second dated
 * file when g_iUsbLevelLog is 1, and WriteUsbLog dumps each command, status or data transfer into
 * it under g_usbMutex. All files go into DRAVN_LOG_DIR, which CreateFolder builds along with up to
 * two parents; WriteErrorLogFile leaves a one-off file holding an error code and the call stack.
 */
#include "log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "dravn_paths.h"

namespace {

// Size of one formatted log line, and of each thread's message buffer that SetMessage hands out;
// callers that format into that buffer use this same bound.
constexpr size_t kLineSize = 4096;

// Set by StartLog from DRAVN_DEBUG: the tens digit is the highest level written, the units digit
// the output (0 stderr, 1 file, 2 both).
int iLogLevel = 0;
int iLogOutputPath = 0;
// True only after StartLog accepted DRAVN_DEBUG and, for file output, opened the file; WriteLog
// drops every line while it is false.
bool bIsWriteLog = false;
FILE* fpLog = nullptr;
FILE* g_fpUsbLog = nullptr;
// Set while the last command logged was a Read, so the data-in transfers that follow it are left
// out of the trace.
bool g_bIsRead = false;
// One buffer per thread, so two threads formatting messages through SetMessage do not overwrite
// each other's text.
thread_local char szMsg[kLineSize];

const char* g_szPrefix = "DRAVN2";
const char* g_szFilePrefix = "dravn2log";

// One line is formatted and written whole under this lock; the trace log
// dumps a transfer's lines together.
std::mutex g_logMutex;
// Guards g_fpUsbLog and g_bIsRead for the USB trace functions.
std::mutex g_usbMutex;

// Levels other than error and debug are all shown as trace.
const char* LevelWord(int level) {
  switch (level) {
    case LOG_LEVEL_ERROR: return "error";
    case LOG_LEVEL_DEBUG: return "debug";
    default: return "trace";
  }
}

// Creates (or truncates) a log file in the shared log directory without
// following a planted link, and sets its mode on the descriptor.
FILE* OpenLogFile(const char* path, mode_t mode) {
  // The mode passed to open applies only to a newly created file; fchmod sets the wanted mode in
  // either case. O_CLOEXEC keeps the descriptor from passing to child programs.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return nullptr;
  }
  // Once fdopen succeeds the FILE owns the descriptor and fclose closes both; on failure the
  // descriptor is closed here.
  FILE* fp = fdopen(fd, "w+");
  if (!fp) {
    close(fd);
    return nullptr;
  }
  fseek(fp, 0, SEEK_END);
  return fp;
}

// The whole name, however long the log directory: a cut one would be
// another file.
std::string DatedName(const char* pattern) {
  // Every field of the name comes from one clock reading, so the date and time in it agree.
  SYSTEM_TIME_INFO t = GetSystemTime();
  auto format = [&](char* out, size_t size) {
    return snprintf(out, size, pattern, DRAVN_LOG_DIR, t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute, t.iSecond);
  };
  // The first call with a null buffer only measures, since snprintf returns the full length it
  // would write; with a 10-character directory the dravnusblog pattern gives 10+1+11+8+1+6+4 = 41
  // characters.
  const int n = format(nullptr, 0);
  if (n <= 0) return {};
  // One byte more than n leaves room for snprintf's terminating NUL; resize then drops it so the
  // string holds exactly n characters.
  std::string name(static_cast<size_t>(n) + 1, '\0');
  format(&name[0], name.size());
  name.resize(static_cast<size_t>(n));
  return name;
}

bool CheckLogFolder() {
  if (!CheckFolder(DRAVN_LOG_DIR) && !CreateFolder(DRAVN_LOG_DIR)) return false;
  // The file-name stem is spliced into the format pattern, so the directory and timestamp fill its
  // %s and %d fields.
  std::string pattern = std::string("%s/") + g_szFilePrefix + "%04d%02d%02d_%02d%02d%02d.txt";
  fpLog = OpenLogFile(DatedName(pattern.c_str()).c_str(), 0777);
  return fpLog != nullptr;
}

bool CheckUsbLogFolder() {
  if (!CheckFolder(DRAVN_LOG_DIR) && !CreateFolder(DRAVN_LOG_DIR)) return false;
  // Same steps as CheckLogFolder, with a fixed stem and the result kept in g_fpUsbLog.
  g_fpUsbLog = OpenLogFile(DatedName("%s/dravnusblog%04d%02d%02d_%02d%02d%02d.txt").c_str(), 0777);
  return g_fpUsbLog != nullptr;
}

// Its one caller, WriteLog, holds g_logMutex; the flush after each line keeps the file complete
// even if the process stops right after.
void FlushBuff(const char* text) {
  if (!fpLog) return;
  fputs(text, fpLog);
  fflush(fpLog);
}

// Called with g_usbMutex held by WriteUsbLog; a null text is ignored.
void FlushUsbBuff(const char* text) {
  if (!g_fpUsbLog || !text) return;
  fputs(text, g_fpUsbLog);
  fflush(g_fpUsbLog);
}

// mkdir's mode is limited by the umask, so chmod sets the final mode afterwards; a failing chmod
// still counts as success.
bool MakeDir(const char* path) {
  if (mkdir(path, 0700) != 0) return false;
  chmod(path, 0777);
  return true;
}

// Prints 16 bytes per row after an 18-character indent; a zero or negative length prints just a
// newline. Example: 20 bytes give one row of 16 and one of 4.
void HexDump(const unsigned char* data, int length) {
  if (length <= 0) {
    FlushUsbBuff("\n");
    return;
  }
  // Holds the indent (18), 16 entries of 3 characters (48), the newline and the NUL: 68 of its 82
  // bytes.
  char line[32 + 16 * 3 + 2];
  for (int pos = 0; pos < length; pos += 16) {
    int n = snprintf(line, sizeof line, "                 :");
    for (int i = pos; i < length && i < pos + 16; ++i) n += snprintf(line + n, sizeof line - n, "%02x ", data[i]);
    snprintf(line + n, sizeof line - n, "\n");
    FlushUsbBuff(line);
  }
}

}  // namespace

// 0 turns the USB trace off; StartUsbLog opens a file only for 1, while WriteUsbLog writes for any
// non-zero value.
int g_iUsbLevelLog = 0;

// tm_year counts from 1900 and tm_mon from 0, hence the corrections; milliseconds come from the
// microsecond part of gettimeofday.
SYSTEM_TIME_INFO GetSystemTime() {
  SYSTEM_TIME_INFO info{};
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm tmv;
  localtime_r(&now, &tmv);
  info.iWeekDay = tmv.tm_wday;
  info.iYear = tmv.tm_year + 1900;
  info.iMonth = tmv.tm_mon + 1;
  info.iDay = tmv.tm_mday;
  info.iHour = tmv.tm_hour;
  info.iMinute = tmv.tm_min;
  info.iSecond = tmv.tm_sec;
  info.iMilliSecond = static_cast<int>(tv.tv_usec / 1000);
  return info;
}

// Only the pointers are kept, so both strings must outlive all later logging; the file stem takes
// effect at the next StartLog.
void SetLogIdentity(const char* prefix, const char* filePrefix) {
  g_szPrefix = prefix;
  g_szFilePrefix = filePrefix;
}

// True only for an existing directory this process can both list and enter.
bool CheckFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, R_OK | X_OK) == 0;
}

bool CreateFolder(const char* path) {
  // Make the two directories above the log directory first when missing
  // ("/var" and "/var/log" on an installed system).
  std::string dir(path);
  // For "/var/log/dravn" the parent is "/var/log" and the grandparent "/var". A path without '/'
  // gives npos, and substr then keeps the whole text; a lone leading '/' gives an empty parent,
  // which the loop skips.
  std::string parent = dir.substr(0, dir.find_last_of('/'));
  std::string grand = parent.substr(0, parent.find_last_of('/'));
  for (const std::string& d : {grand, parent}) {
    if (!d.empty() && !CheckFolder(d.c_str()) && !MakeDir(d.c_str())) return false;
  }
  // The directory itself comes last, once its parents exist.
  return CheckFolder(path) || MakeDir(path);
}

// All settings are reset first, so an unset or rejected DRAVN_DEBUG leaves logging off.
void StartLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  iLogLevel = 0;
  iLogOutputPath = 0;
  bIsWriteLog = false;
  // Clears only the calling thread's buffer.
  szMsg[0] = '\0';
  if (fpLog) {  // a second init must not leak the first file
    fclose(fpLog);
    fpLog = nullptr;
  }
  const char* env = getenv("DRAVN_DEBUG");
  if (!env) return;
  // The value packs two digits: 21 gives level 2 and output 1 (file only); 50 or more, or a units
  // digit above 2 such as 49, is rejected.
  long v = strtol(env, nullptr, 10);
  int level = static_cast<int>(v / 10);
  int output = static_cast<int>(v % 10);
  if (output > 2 || v >= 50) {
    fprintf(stderr, "[%s] Debug level is invalid!\n", g_szPrefix);
    return;
  }
  fprintf(stderr, "[%s] Debug: level(%d) path(%d) \n", g_szPrefix, level, output);
  iLogLevel = level;
  iLogOutputPath = output;
  if (output < 0) return;  // a negative value logs nothing
  bIsWriteLog = true;
  // For file output, logging stays on only if the dated file opened; output 0 needs no file.
  if (output == 1 || output == 2) bIsWriteLog = CheckLogFolder();
}

// Closes only the main log; the USB trace is closed by EndUsbLog.
void EndLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (fpLog) fclose(fpLog);
  fpLog = nullptr;
}

int GetLogLevel() { return iLogLevel; }

char* SetMessage() { return szMsg; }

// The level test runs before any formatting, so filtered lines cost no clock read; formatting
// happens outside the lock, in a stack buffer.
void WriteLog(int level, const char* function, const char* message) {
  if (!bIsWriteLog || level > iLogLevel) return;
  SYSTEM_TIME_INFO t = GetSystemTime();
  char line[kLineSize];
  int n = snprintf(line, sizeof line, "[%s] [%d-%.2d-%.2d %.2d:%.2d:%.2d] [%s] [%s] %s \n", g_szPrefix, t.iYear,
                   t.iMonth, t.iDay, t.iHour, t.iMinute, t.iSecond, LevelWord(level), function ? function : "",
                   message ? message : "");
  // snprintf returns the untruncated length; once that reaches 4096, the last three bytes become a
  // space, a newline and a NUL, so the cut line still ends properly.
  if (n >= static_cast<int>(sizeof line)) {  // cut long messages, keep the line's end
    memcpy(line + sizeof line - 3, " \n", 3);
  }
  std::lock_guard<std::mutex> lock(g_logMutex);
  // Output 0 goes to stderr only, 1 to the file only, 2 to both.
  if (iLogOutputPath == 0 || iLogOutputPath == 2) fputs(line, stderr);
  if (iLogOutputPath == 1 || iLogOutputPath == 2) FlushBuff(line);
}

void StartUsbLog() {
  std::lock_guard<std::mutex> lock(g_usbMutex);
  // For any other value an open file is left as it is and none is opened.
  if (g_iUsbLevelLog != 1) return;
  if (g_fpUsbLog) {
    fclose(g_fpUsbLog);
    g_fpUsbLog = nullptr;
  }
  // On failure g_fpUsbLog stays null, and FlushUsbBuff then skips every later write.
  CheckUsbLogFolder();
}

void EndUsbLog() {
  std::lock_guard<std::mutex> lock(g_usbMutex);
  if (g_fpUsbLog) fclose(g_fpUsbLog);
  g_fpUsbLog = nullptr;
}

// Reads bytes 4, 6, 8 and 9, so the block must hold at least 10 bytes. Byte 4 picks the group and
// byte 6 the command, while bytes 8 and 9 form a little-endian parameter (01 00 gives 1) that
// tells Lock from Unlock.
const char* ConvertCDBCommand(const unsigned char* cdb) {
  if (!cdb) return "Unknow";
  const unsigned op = cdb[4], sub = cdb[6];
  const unsigned param = cdb[8] | (cdb[9] << 8);
  switch (op) {
    case 0x12:
      if (sub == 0x02) return "Get Hardware Status";
      if (sub == 0x7A) return "Get Hardware Status Ext";
      break;
    case 0x14:
      if (sub == 0x04) return "Scan";
      if (sub == 0x05) return "Calibrate Device";
      if (sub == 0x06) return "Stop Scan";
      if (sub == 0x07) return "Abort Scan";
      break;
    case 0x2A:
      if (sub == 0x09) return "Set Window";
      if (sub == 0x10) return "Set Nvram";
      if (sub == 0x78 && param == 1) return "Lock Scanner";
      if (sub == 0x78 && param == 2) return "Unlock Scanner";
      break;
    case 0x28:
      if (sub == 0x10) return "Get Nvram";
      if (sub == 0x78 && param == 1) return "Lock Scanner";
      if (sub == 0x04) return "Read";
      break;
  }
  return "Unknow";
}

void WriteUsbLog(const unsigned char* data, int length, int kind) {
  // The level and argument checks run before the lock is taken; a kind outside the four known
  // values writes nothing.
  if (g_iUsbLevelLog == 0 || !data || kind < USBLOG_COMMAND_OUT || kind > USBLOG_DATA_IN) return;
  std::lock_guard<std::mutex> lock(g_usbMutex);
  if (kind == USBLOG_DATA_IN && g_bIsRead) return;  // page data is never dumped
  SYSTEM_TIME_INFO t = GetSystemTime();
  char line[256];
  // Kinds up to USBLOG_DATA_OUT are host-to-device, the rest device-to-host.
  snprintf(line, sizeof line, "%s    %04d/%02d/%02d %02d:%02d:%02d:%03d\n",
           kind <= USBLOG_DATA_OUT ? "- OUT -" : "- IN -", t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute, t.iSecond,
           t.iMilliSecond);
  FlushUsbBuff(line);
  switch (kind) {
    case USBLOG_COMMAND_OUT: {
      snprintf(line, sizeof line, "[Command] : %s\n", length >= 10 ? ConvertCDBCommand(data) : "Unknow");
      FlushUsbBuff(line);
      // Decided afresh from each command: a Read (bytes 4 and 6 being 0x28 and 0x04) marks the
      // data-in that follows for skipping, and the next command clears or sets the mark again.
      g_bIsRead = length >= 7 && data[4] == 0x28 && data[6] == 0x04;
      std::string cdb = "            CDB  :";
      char hex[4];
      // The command block is written whole on one line, unlike data, which HexDump breaks into
      // rows.
      for (int i = 0; i < length; ++i) {
        snprintf(hex, sizeof hex, "%02x ", data[i]);
        cdb += hex;
      }
      cdb += "\n";
      FlushUsbBuff(cdb.c_str());
      return;
    }
    case USBLOG_DATA_OUT: FlushUsbBuff("            Data [Send]\n"); break;
    case USBLOG_STATUS_IN: FlushUsbBuff("            Status [Receive]\n"); break;
    case USBLOG_DATA_IN: FlushUsbBuff("            Data [Receive]\n"); break;
  }
  HexDump(data, length);
}

// Prints up to 1024 frames of the current call stack, one symbol line each; backtrace_symbols
// returns a single block, which one free releases.
void PrintfScannerBacktrace(FILE* fp) {
  if (!fp) return;
  void* frames[1024];
  int n = backtrace(frames, 1024);
  char** texts = backtrace_symbols(frames, n);
  if (!texts) return;
  for (int i = 0; i < n; ++i) fprintf(fp, "%s\n", texts[i]);
  free(texts);
}

// Each call makes a new read-only (0444) file holding the code as at least four hex digits,
// followed directly by the stack lines.
void WriteErrorLogFile(unsigned int code) {
  if (!CheckFolder(DRAVN_LOG_DIR) && !CreateFolder(DRAVN_LOG_DIR)) return;
  FILE* fp = OpenLogFile(DatedName("%s/dravnerrorlog_%04d%02d%02d_%02d%02d%02d.txt").c_str(), 0444);
  if (!fp) return;
  fprintf(fp, "0x%04X", code);
  PrintfScannerBacktrace(fp);
  fclose(fp);
}

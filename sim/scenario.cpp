/*
 * Turns a line-based scenario text into simulated USB device specs, each with its settings and
 * injected faults, and maps errno values to libusb error codes. SimParseScenario runs one Parser
 * over the text: each line that is neither blank nor a comment is a device, set or fault
 * directive, and set and fault lines attach to the last device accepted. A rejected line is
 * reported as name:line: reason into the optional message list and otherwise skipped. A rejected
 * device line also silently drops the set and fault lines that follow it, up to the next device.
 */
#include "scenario.h"

#include <libusb.h>

#include <cctype>
#include <cerrno>
#include <sstream>

#include "model_catalog.h"
#include "sim_model.h"

namespace dravn_sim {
namespace {

struct ErrnoName {
  const char* name;
  int value;
};

// Errno names a fault line may use instead of a number; ParseErrno checks them for an exact,
// case-sensitive match before it tries digits.
constexpr ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},           {"EIO", EIO},
    {"ENXIO", ENXIO},   {"ENOMEM", ENOMEM},       {"EACCES", EACCES},         {"EBUSY", EBUSY},
    {"ENODEV", ENODEV}, {"EINVAL", EINVAL},       {"EPIPE", EPIPE},           {"ENOSYS", ENOSYS},
    {"EPROTO", EPROTO}, {"EOVERFLOW", EOVERFLOW}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ETIMEDOUT", ETIMEDOUT},
};

// Decimal, or hexadecimal after "0x"; the whole text must be the number.
bool ParseNumber(const std::string& text, long min, long max, long* out) {
  int base = 10;
  size_t start = 0;
  // A bare "0x" is too short for the prefix test, so it is read as decimal and fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  // Empty digits fail, as do more than 12 digits; no sign is accepted.
  if (start >= text.size() || text.size() - start > 12) return false;
  long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * base + digit;
  }
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool ParseHexId(const std::string& text, uint16_t* out) {
  long value;
  // Ids are bare hex of one to four digits, so "04b8" reads as 0x04B8; a written 0x prefix would
  // be doubled and fail.
  if (text.empty() || text.size() > 4 || !ParseNumber("0x" + text, 0, 0xFFFF, &value)) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

bool ParseErrno(const std::string& text, int* out) {
  for (const auto& e : kErrnoNames)
    if (text == e.name) {
      *out = e.value;
      return true;
    }
  long value;
  // Numeric errnos are accepted from 1 to 4095.
  if (!ParseNumber(text, 1, 4095, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

bool SplitKeyValue(const std::string& word, std::string* key, std::string* value) {
  size_t eq = word.find('=');
  // The key must be non-empty and made of letters, digits, _, . or -; the value may be empty and
  // keeps any further = signs.
  if (eq == 0 || eq == std::string::npos) return false;
  *key = word.substr(0, eq);
  *value = word.substr(eq + 1);
  for (char c : *key)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

// The text of `line` after its first n words, white space around it cut: a
// file name that ends the line may hold blanks.
std::string AfterWords(const std::string& line, size_t n) {
  const char* const blanks = " \t\v\f\r";
  size_t at = 0;
  // Each pass skips blanks and then one word, landing on the blank after it; with fewer than n
  // words, at becomes npos and the result is empty. Example: n = 4 on "fault transfer 3 hold my
  // page.pnm" gives "my page.pnm".
  for (size_t i = 0; i < n; ++i) at = line.find_first_of(blanks, line.find_first_not_of(blanks, at));
  const size_t first = line.find_first_not_of(blanks, at);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// A word of the file as a message shows it: short and printable.
std::string Quote(const std::string& word) {
  std::string shown;
  // At most 40 characters are shown, with each non-printing one as ?, and ... marks a cut.
  for (char c : word.substr(0, 40)) shown += isprint(static_cast<unsigned char>(c)) ? c : '?';
  return "'" + shown + (word.size() > 40 ? "...'" : "'");
}

std::string CatalogModelText(uint16_t vendorId, uint16_t productId) {
  // The first catalog entry with both ids wins; with no match the empty result lets the caller
  // fall back.
  for (const auto& m : dravn::kAllModels)
    if (m.vendorId == vendorId && m.productId == productId) return m.model;
  return "";
}

// "<class>,<class>,...": at most eight interfaces.
bool ParseClassList(const std::string& text, std::vector<uint8_t>* classes) {
  classes->clear();
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    long cls;
    // A ninth item, or an empty or out-of-range one, fails the list; an empty text yields no item
    // and fails as well.
    if (classes->size() == 8 || !ParseNumber(item, 0, 255, &cls)) return false;
    classes->push_back(static_cast<uint8_t>(cls));
  }
  return !classes->empty();
}

class Parser {
 public:
  Parser(const std::string& name, std::vector<std::string>* messages) : m_name(name), m_messages(messages) {}

  std::vector<SimDeviceSpec> Run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      ++m_line;
      // A CR LF line ending loses its CR, so the last word is clean.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      // A line is a comment only when its first word starts with #; a # later on the line is
      // ordinary text.
      if (w.empty() || w[0][0] == '#') continue;
      std::string why;
      if (w[0] == "device")
        why = Device(w);
      else if (w[0] == "set")
        why = Set(line);
      else if (w[0] == "fault")
        why = Fault(w, line);
      else
        why = "unknown directive " + Quote(w[0]);
      // A device error says that its following lines go too, because Device has left m_skipping
      // set.
      if (!why.empty())
        Report(why + (w[0] == "device" ? "; device ignored with its set and fault lines" : "; line ignored"));
    }
    // Devices come back in file order; the Parser's list is moved out, so Run is meant to be
    // called once.
    return std::move(m_devices);
  }

 private:
  void Report(const std::string& why) {
    if (m_messages) m_messages->push_back(m_name + ":" + std::to_string(m_line) + ": " + why);
  }

  // The device that set and fault lines belong to; null after a skipped
  // device line, whose lines are dropped with it.
  SimDeviceSpec* Current() { return m_skipping || m_devices.empty() ? nullptr : &m_devices.back(); }

  std::string Device(const std::vector<std::string>& w) {
    // Set before any check, so that every early return drops the following set and fault lines; it
    // is cleared only once the device is added.
    m_skipping = true;
    if (w.size() < 3) return "device needs a family and vendor:product ids";
    SimDeviceSpec d;
    d.line = m_line;
    d.family = w[1];
    if (!SimModelKnown(d.family)) return "unknown device family " + Quote(d.family);
    size_t colon = w[2].find(':');
    if (colon == std::string::npos || !ParseHexId(w[2].substr(0, colon), &d.vendorId) ||
        !ParseHexId(w[2].substr(colon + 1), &d.productId))
      return "bad vendor:product ids " + Quote(w[2]);
    // Defaults are bus 1, a port one past the number of devices accepted so far, class 0xFF, and
    // address 0, which means one is picked below.
    long bus = 1, address = 0, port = static_cast<long>(m_devices.size()) + 1, cls = 0xFF;
    for (size_t i = 3; i < w.size(); ++i) {
      std::string key, value;
      if (!SplitKeyValue(w[i], &key, &value)) return "expected key=value, not " + Quote(w[i]);
      bool ok = true;
      if (key == "bus")
        ok = ParseNumber(value, 1, 255, &bus);
      else if (key == "address")
        ok = ParseNumber(value, 1, 127, &address);
      else if (key == "port")
        ok = ParseNumber(value, 1, 255, &port);
      else if (key == "class")
        ok = ParseNumber(value, 0, 255, &cls);
      else if (key == "interfaces")
        ok = ParseClassList(value, &d.interfaceClasses);
      else if (key == "serial")
        d.serial = value;
      else if (key == "manufacturer")
        d.manufacturer = value;
      else if (key == "product")
        d.product = value;
      else
        return "unknown device key " + Quote(key);
      if (!ok) return "bad value for " + key + ": " + Quote(value);
    }
    if (address == 0) {
      // Automatic addresses start at 2 and take the first free one on the bus: two devices on bus
      // 1 with no address get 2 and 3.
      address = 2;
      while (address <= 127 && Taken(bus, address)) ++address;
      if (address > 127) return "no free address on bus " + std::to_string(bus);
    } else if (Taken(bus, address)) {
      return "bus " + std::to_string(bus) + " address " + std::to_string(address) + " is already taken";
    }
    d.bus = static_cast<uint8_t>(bus);
    d.address = static_cast<uint8_t>(address);
    d.port = static_cast<uint8_t>(port);
    d.interfaceClass = static_cast<uint8_t>(cls);
    if (d.manufacturer.empty()) d.manufacturer = "Dravn";
    // The product text falls back to the catalog model for these ids, then to the family name.
    if (d.product.empty()) d.product = CatalogModelText(d.vendorId, d.productId);
    if (d.product.empty()) d.product = d.family;
    m_devices.push_back(std::move(d));
    m_skipping = false;
    return "";
  }

  bool Taken(long bus, long address) const {
    for (const auto& d : m_devices)
      if (d.bus == bus && d.address == address) return true;
    return false;
  }

  std::string Set(const std::string& line) {
    SimDeviceSpec* d = Current();
    // Lines under a rejected device are dropped without a further message.
    if (!d) return m_skipping ? "" : "set before any device";
    // The value is cut from the raw line after the directive, with only blanks and tabs trimmed at
    // its ends, so "set name=two words" stores "two words".
    size_t start = line.find("set") + 3;
    size_t first = line.find_first_not_of(" \t", start);
    size_t last = line.find_last_not_of(" \t");
    std::string word = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    std::string key, value;
    if (!SplitKeyValue(word, &key, &value)) return "expected set key=value";
    d->params[key] = value;
    return "";
  }

  std::string Fault(const std::vector<std::string>& w, const std::string& line) {
    SimDeviceSpec* d = Current();
    if (!d) return m_skipping ? "" : "fault before any device";
    if (w.size() < 3) return "fault needs a kind";
    SimFault f;
    f.line = m_line;
    // open and claim take an errno and an optional times=<n> from 1 to 1000000; without it,
    // f.times keeps its default.
    if (w[1] == "open" || w[1] == "claim") {
      f.kind = w[1] == "open" ? SimFaultKind::OpenErrno : SimFaultKind::ClaimErrno;
      if (!ParseErrno(w[2], &f.sysErrno)) return "unknown errno " + Quote(w[2]);
      if (w.size() > 4) return "too many words";
      if (w.size() == 4) {
        std::string key, value;
        long times;
        if (!SplitKeyValue(w[3], &key, &value) || key != "times" || !ParseNumber(value, 1, 1000000, &times))
          return "expected times=<n>, not " + Quote(w[3]);
        f.times = static_cast<int>(times);
      }
    } else if (w[1] == "transfer") {
      if (w.size() < 4) return "fault transfer needs <k> and a kind";
      if (!ParseNumber(w[2], 1, 0x7FFFFFFF, &f.transfer)) return "bad transfer number " + Quote(w[2]);
      // Each transfer number may carry only one fault per device, and the message points at the
      // earlier line.
      for (const auto& other : d->faults)
        if (other.transfer == f.transfer)
          return "transfer " + w[2] + " already has a fault (line " + std::to_string(other.line) + ")";
      const std::string& kind = w[3];
      size_t args = w.size() - 4;
      long bytes = 0;
      if (kind == "fail" || kind == "stall" || kind == "gone") {
        if (args != 0) return "fault " + kind + " takes no byte count";
        f.kind = kind == "fail" ? SimFaultKind::Fail : kind == "stall" ? SimFaultKind::Stall : SimFaultKind::Gone;
      } else if (kind == "short" || kind == "timeout") {
        // short needs exactly one byte count; timeout takes zero or one, with 0 when it is absent.
        if (args > 1 || (kind == "short" && args == 0)) return "fault " + kind + " needs one byte count";
        if (args == 1 && !ParseNumber(w[4], 0, 0x7FFFFFFF, &bytes)) return "bad byte count " + Quote(w[4]);
        f.kind = kind == "short" ? SimFaultKind::Short : SimFaultKind::Timeout;
        f.bytes = static_cast<int>(bytes);
      } else if (kind == "hold") {
        if (args == 0) return "fault hold needs one file";
        f.kind = SimFaultKind::Hold;
        // The path is the raw rest of the line after four words, so it may contain blanks.
        f.path = AfterWords(line, 4);
      } else {
        return "unknown transfer fault " + Quote(kind);
      }
    } else {
      return "unknown fault " + Quote(w[1]);
    }
    // Faults are kept on the current device in file order.
    d->faults.push_back(f);
    return "";
  }

  std::string m_name;
  std::vector<std::string>* m_messages;
  std::vector<SimDeviceSpec> m_devices;
  bool m_skipping = false;
  int m_line = 0;
};

}  // namespace

std::vector<SimDeviceSpec> SimParseScenario(const std::string& text, const std::string& name,
                                            std::vector<std::string>* messages) {
  return Parser(name, messages).Run(text);
}

// Any errno without a case here, including ENXIO and EPROTO from the names table, becomes
// LIBUSB_ERROR_OTHER.
int SimErrnoToLibusb(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return LIBUSB_ERROR_ACCESS;
    case EBUSY:
      return LIBUSB_ERROR_BUSY;
    case ENODEV:
      return LIBUSB_ERROR_NO_DEVICE;
    case ENOENT:
      return LIBUSB_ERROR_NOT_FOUND;
    case ENOMEM:
      return LIBUSB_ERROR_NO_MEM;
    case EINVAL:
      return LIBUSB_ERROR_INVALID_PARAM;
    case ETIMEDOUT:
      return LIBUSB_ERROR_TIMEOUT;
    case EPIPE:
      return LIBUSB_ERROR_PIPE;
    case EINTR:
      return LIBUSB_ERROR_INTERRUPTED;
    case EOVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    case ENOSYS:
    case EOPNOTSUPP:
      return LIBUSB_ERROR_NOT_SUPPORTED;
    case EIO:
      return LIBUSB_ERROR_IO;
    default:
      return LIBUSB_ERROR_OTHER;
  }
}

}  // namespace dravn_sim

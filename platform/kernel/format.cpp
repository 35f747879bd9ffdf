// wsprintfA: the system's small printf, with its 1024-byte output limit and
// Win32 argument sizes (l is 32 bits, I64 is 64).
#include <cstring>
#include <string>

#include "windows.h"

namespace {
constexpr size_t kMaxOut = 1024;

// Never cuts: a body longer than width goes out whole. Padding on the right is blank whatever fill
// says, since trailing zeros would change a number.
void pad_to(std::string& out, const std::string& body, size_t width, bool left, char fill) {
  if (body.size() >= width) {
    out += body;
  } else if (left) {
    out += body;
    out.append(width - body.size(), ' ');
  } else {
    out.append(width - body.size(), fill);
    out += body;
  }
}

// Digits come out lowest first and are then reversed. The do-while yields "0" for zero, and the
// longest decimal value, 20 digits, fits buf.
std::string digits(uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[24];
  int n = 0;
  do {
    buf[n++] = set[v % base];
    v /= base;
  } while (v);
  std::string s;
  while (n) s += buf[--n];
  return s;
}
}  // namespace

int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list ap) {
  if (!lpOut || !lpFmt) return 0;
  std::string out;
  // The limit is tested only between items, so one conversion may overshoot it; the resize after
  // the loop trims the excess.
  for (const char* f = lpFmt; *f && out.size() < kMaxOut;) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    ++f;
    if (*f == '%') {
      out += *f++;
      continue;
    }
    bool left = false, alt = false, zero = false;
    for (;; ++f) {
      if (*f == '-')
        left = true;
      else if (*f == '#')
        alt = true;
      else if (*f == '0')
        zero = true;
      else
        break;
    }
    // Accumulation stops once width reaches 1024, which rules out overflow, and the second loop
    // swallows the leftover digits: 99999 becomes 9999.
    size_t width = 0;
    while (*f >= '0' && *f <= '9' && width < kMaxOut) width = width * 10 + size_t(*f++ - '0');
    while (*f >= '0' && *f <= '9') ++f;
    // -1 means no precision was given, which differs from 0: a lone "." counts as 0.
    long precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      while (*f >= '0' && *f <= '9' && precision < long(kMaxOut)) precision = precision * 10 + (*f++ - '0');
      while (*f >= '0' && *f <= '9') ++f;
    }
    int size = 32;
    if (*f == 'h')
      size = 16, ++f;
    else if (*f == 'l')
      ++f;
    else if (f[0] == 'I' && f[1] == '6' && f[2] == '4')
      size = 64, f += 3;
    const char type = *f;
    // A format that ends inside a conversion stops here, before f can step past the terminator.
    if (!type) break;
    ++f;
    const char fill = (zero && !left) ? '0' : ' ';
    switch (type) {
      case 'c': {
        char c = char(va_arg(ap, int));
        pad_to(out, std::string(1, c), width, left, ' ');
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        size_t n = std::strlen(s);
        if (precision >= 0 && size_t(precision) < n) n = size_t(precision);
        pad_to(out, std::string(s, n), width, left, ' ');
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t v;
        bool neg = false;
        const bool is_signed = type == 'd' || type == 'i';
        if (type == 'p') {
          v = uint64_t(uintptr_t(va_arg(ap, void*)));
        } else if (size == 64) {
          v = va_arg(ap, uint64_t);
          // Negating in unsigned arithmetic is defined even for the lowest 64-bit value, whose
          // magnitude has no signed counterpart.
          if (is_signed && int64_t(v) < 0) neg = true, v = 0 - v;
        } else {
          uint32_t w = va_arg(ap, uint32_t);
          // The argument arrives as a full int, so h narrows it here: 0xFFFF prints as -1 with %hd
          // and 65535 with %hu.
          if (size == 16) w = is_signed ? uint32_t(int32_t(int16_t(w))) : (w & 0xFFFF);
          if (is_signed && int32_t(w) < 0)
            neg = true, v = uint64_t(-int64_t(int32_t(w)));
          else
            v = w;
        }
        std::string body;
        if (type == 'p') {
          body = digits(v, 16, true);
          // Pointers are always full width, 16 digits where a pointer has 8 bytes, whatever
          // precision was asked for.
          body.insert(0, sizeof(void*) * 2 - body.size(), '0');
        } else {
          body = digits(v, (type == 'x' || type == 'X') ? 16 : 10, type == 'X');
          if (precision >= 0 && body.size() < size_t(precision)) body.insert(0, size_t(precision) - body.size(), '0');
          if (precision == 0 && v == 0) body.clear();
        }
        std::string prefix = neg ? "-" : (alt && v && (type == 'x' || type == 'X')) ? (type == 'x' ? "0x" : "0X") : "";
        // Zeros go between prefix and digits, so -42 under %05d gives "-0042" and not "00-42". An
        // explicit precision turns zero filling off, leaving pad_to to use blanks.
        if (fill == '0' && precision < 0 && body.size() + prefix.size() < width)
          body.insert(0, width - body.size() - prefix.size(), '0');
        pad_to(out, prefix + body, width, left, ' ');
        break;
      }
      default:  // unsupported types are copied as they are
        // No argument is consumed, and the flags, width and precision already parsed are dropped:
        // %5q gives just "q".
        out += type;
        break;
    }
  }
  // At most 1023 characters plus the terminator are written. No buffer size is passed in, so lpOut
  // must have room for the result, up to 1024 bytes.
  if (out.size() > kMaxOut - 1) out.resize(kMaxOut - 1);
  std::memcpy(lpOut, out.data(), out.size());
  lpOut[out.size()] = 0;
  return int(out.size());
}

int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list ap;
  va_start(ap, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}

#pragma once

// Number and quoting conversions with Go's strconv meanings and error texts.
//
//   ParseBool("yes")  -> error `strconv.ParseBool: parsing "yes": invalid syntax`
//   Is(err, ErrSyntax), As<NumError>(err)->Num == "yes"

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace lib::base {

// The sentinels a NumError carries as its cause.
extern const Error ErrSyntax;  // "invalid syntax"
extern const Error ErrRange;   // "value out of range"

// The payload of every parse error here: "strconv." Func ": parsing " Quote(Num) ": " Err.
struct NumError {
  std::string Func;  // "ParseBool", "Atoi", "ParseInt", "ParseUint", "ParseFloat"
  std::string Num;   // the input
  Error Err;         // ErrSyntax, ErrRange, or an error naming a bad base or bit size
};

// Only 1 t T TRUE true True and 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);
// Decimal with an optional sign, into Go's 64-bit int.
Result<int64_t> Atoi(std::string_view s);
// base 0 reads a 0b, 0o, 0 or 0x prefix and allows underscores; bitSize 0 means 64.
Result<int64_t> ParseInt(std::string_view s, int base, int bitSize);
Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize);
// Go float syntax (decimal, hex with p exponent, underscores, Inf, Infinity,
// NaN); bitSize 32 rounds to float. Overflow is ErrRange, underflow is 0.
Result<double> ParseFloat(std::string_view s, int bitSize);

// strconv.FormatFloat: fmt 'e' 'E' 'f' 'g' 'G' 'x' 'X' 'b'; prec -1 gives the
// fewest digits that read back to the same value; bitSize 32 or 64.
std::string FormatFloat(double f, char fmt, int prec, int bitSize);
void AppendFloat(std::string& dst, double f, char fmt, int prec, int bitSize);

std::string Itoa(int64_t v);
// base 2 to 36, lower-case digits.
std::string FormatInt(int64_t v, int base);
std::string FormatUint(uint64_t v, int base);
inline std::string FormatBool(bool b) {
  return b ? "true" : "false";
}

// strconv.Quote: "..." with Go's escapes, \xNN for invalid bytes, printable
// Unicode kept. QuoteToASCII escapes everything outside printable ASCII.
std::string Quote(std::string_view s);
std::string QuoteToASCII(std::string_view s);
void AppendQuote(std::string& dst, std::string_view s, bool asciiOnly = false);
// strconv.QuoteRune: '...'; an invalid rune is quoted as U+FFFD.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
// Whether s can be written as a `raw` Go string without change.
bool CanBackquote(std::string_view s);

}  // namespace lib::base

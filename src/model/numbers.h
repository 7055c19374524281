// How numbers become text and text becomes numbers, the same everywhere and
// independent of the C locale: the decimal mark is always the point.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

// The general format: 15 significant digits, plain decimal notation when the
// decimal exponent e of the rounded value (as 0.d1d2... x 10^e) lies in
// -3..15, otherwise d.dddE-x with no "+" and no leading zeros (1E-5, 1.5E20).
// Zero is "0". Values that are not finite come out as INF, -INF, NAN, -NAN.
std::string FormatGeneral(double value);
// The short general format: 5 significant digits, plain when e lies in -3..5.
std::string FormatShort(double value);

// `text` filled with spaces to `width` characters for a column of a printed
// table; a longer text keeps one space after it.
std::string PadRight(const std::string& text, size_t width);
// The parameter file's scientific format: 1.00000000000000E+000.
std::string FormatParamScientific(double value);
// The parameter file's general format: like FormatGeneral, with an exponent
// of at least three digits (1E-005, 1.5E020).
std::string FormatParamGeneral(double value);

// The output display's table formats. FormatTableTime ("%g"): 15
// significant digits, plain when -3 <= e <= 15; FormatTableValue ("%.6g"): 6
// significant digits, plain when -3 <= e <= 6. Both write an exponent with at
// least three digits (1E-005, 1.23457E006). FormatTableTime is the same text
// as FormatParamGeneral.
std::string FormatTableTime(double value);
std::string FormatTableValue(double value);
// As the two above, appended at `out` (room for 32 characters) without
// allocation; returns the end.
char* AppendTableTime(char* out, double value);
char* AppendTableValue(char* out, double value);
// The double that the text of `value` rounded to `digits` (1..17)
// significant digits reads back as: RoundSignificant(v, 6) ==
// StrToFloat(FormatTableValue(v)) and RoundSignificant(v, 15) ==
// StrToFloat(FormatTableTime(v)) for every finite v, without the texts.
// Values that are not finite come back unchanged.
double RoundSignificant(double value, int digits);

// Appends the general format of `value` at `out` and returns the end. `out`
// must have room for 32 characters. No allocation: this is the output rows'
// hot path.
char* AppendGeneral(char* out, double value);

// Strict number input: optional spaces, optional sign, digits with an
// optional point and fraction, an optional exponent (E or e, optional sign,
// digits), optional spaces, nothing else. A magnitude too large for a double
// is not a number; one too small reads as zero.
bool TryStrToFloat(std::string_view text, double& value);
// As TryStrToFloat; raises EConvertError "'text' is not a valid floating
// point value" instead of returning false.
double StrToFloat(std::string_view text);
// A whole number in the range of a 32-bit integer, with optional spaces
// around it; raises EConvertError "'text' is not a valid integer value".
int StrToInt(std::string_view text);

}  // namespace quillan

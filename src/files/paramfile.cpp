/*
 * Writes and reads the parameter file as fixed columns: each field is 25 characters wide and
 * followed by one space, so field k starts at character k×26. WriteParamFile builds each line with
 * AppendField and writes it through a TextWriter that is committed at the end. ReadParamFile
 * checks the heading's name and version against the model. It then reads each state line by column
 * pieces, and each parameter and the residual as the number after the first 26 characters.
 */
#include "files/paramfile.h"

#include <algorithm>

#include "files/textfile.h"
#include "model/numbers.h"

namespace quillan {

namespace {

constexpr size_t kFieldWidth = 25;
constexpr size_t kPieceWidth = kFieldWidth + 1;  // a field and its separating space
constexpr const char* kUnitsHeading = "Units                     Holdconstant              Reset";
// The heading is padded to the width of three fields and their two separating spaces (3×25+2 =
// 77).
constexpr size_t kUnitsHeadingWidth = 77;

// A text field: cut or padded to exactly 25 characters.
void AppendField(std::string& line, const std::string& text) {
    // The space goes only between fields, so the first field starts at character 0 and field k at
    // k×26, where Piece looks for it. Example: "abc" as a second field adds " abc" and 22 spaces.
    if (!line.empty()) line += ' ';
    const size_t n = std::min(text.size(), kFieldWidth);
    line.append(text, 0, n);
    line.append(kFieldWidth - n, ' ');
}

// Every byte up to and including the space counts as blank, so tabs, CR and NUL are stripped too.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Strip(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlankOrControl(s[b])) ++b;
    while (e > b && IsBlankOrControl(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string WithoutSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

bool SameIgnoringCaseAZ(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Only A–Z are folded; every other byte must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view Piece(std::string_view line, size_t index) {
    // Piece 1 covers characters 26 to 51: the second field and its trailing separator. A piece
    // starting past the line's end is empty.
    const size_t start = index * kPieceWidth;
    if (start >= line.size()) return {};
    return line.substr(start, kPieceWidth);
}

// A number of a parameter or residual line: after the first 26 characters,
// skip blanks and control characters and read up to the next one. A line
// missing at the end of the file reads as 0.
double ReadLineNumber(LineReader& reader, std::string& line) {
    if (!reader.ReadLine(line)) return 0;
    size_t p = std::min(line.size(), kPieceWidth);
    while (p < line.size() && IsBlankOrControl(line[p])) ++p;
    size_t q = p;
    while (q < line.size() && !IsBlankOrControl(line[q])) ++q;
    double value = 0;
    // An empty field fails here instead of reading as 0.
    if (q == p || !TryStrToFloat(std::string_view(line).substr(p, q - p), value))
        throw EInOutError("Invalid numeric input");
    return value;
}

}  // namespace

void WriteParamFile(Model& model, const std::string& fileName, int paramCount, const paramarray& params,
                    double totalResidual, const statearray& states, int stateCount) {
    TextWriter out;
    out.Open(fileName, TextWriter::Mode::Replace);
    std::string line;
    AppendField(line, model.ModelDef.ModelName);
    AppendField(line, model.ModelDef.ModelVersion);
    // The heading is not a field, so its separating space is added by hand.
    line += ' ';
    line += kUnitsHeading;
    line.append(kUnitsHeadingWidth - std::string_view(kUnitsHeading).size(), ' ');
    out.WriteLine(line);
    for (int i = 1; i <= stateCount; ++i) {
        line.clear();
        AppendField(line, states[i].Name);
        AppendField(line, FormatParamScientific(states[i].Value));
        AppendField(line, states[i].Units);
        AppendField(line, states[i].HoldConstant ? "True" : "False");
        AppendField(line, states[i].Reset ? "True" : "False");
        out.WriteLine(line);
    }
    for (int i = 1; i <= paramCount; ++i) {
        line.clear();
        AppendField(line, params[i].Name);
        AppendField(line, FormatParamScientific(params[i].Value));
        AppendField(line, params[i].Units);
        out.WriteLine(line);
    }
    line.clear();
    AppendField(line, "Total Residual ");
    AppendField(line, FormatParamGeneral(totalResidual));
    out.WriteLine(line);
    out.Commit();
    // Cleared only once Commit has succeeded; a failed write leaves the flag set.
    model.ParamsChanged = false;
}

bool ReadParamFile(Model& model, const TextInput& fileName, int paramCount, paramarray& params,
                   double& totalResidual, statearray& states, int stateCount) {
    // Cleared before anything is read, so a failed read also leaves it cleared.
    model.ParamsChanged = false;
    LineReader reader;
    reader.Open(fileName);

    std::string line;
    reader.ReadLine(line);
    std::string version = "Unknown";
    bool headingRead = false;
    // The name is the first 26 characters with every space removed. It is compared with the model
    // name, also without spaces, ignoring the case of A–Z.
    const std::string name = WithoutSpaces(Strip(std::string_view(line).substr(0, std::min(line.size(), kPieceWidth))));
    if (SameIgnoringCaseAZ(name, WithoutSpaces(model.ModelDef.ModelName))) {
        headingRead = true;
        // The version is the text after the first piece up to its first space, e.g. "2.1" from
        // "2.1 Units ...".
        version = line.size() > kPieceWidth ? Strip(std::string_view(line).substr(kPieceWidth)) : "";
        version = version.substr(0, version.find(' '));
    }
    // When the name does not match, the version stays "Unknown". A file without a heading is then
    // read only if the model's version is "Unknown" too.
    if (version != model.ModelDef.ModelVersion)
        throw EInvalidParFile(
            "The parameter file selected is not compatible with this model. No parameters read.");
    if (!headingRead) {  // the first line is the first state line: start again
        reader.Open(fileName);
    }

    for (int i = 1; i <= stateCount; ++i) {
        reader.ReadLine(line);  // a missing line is empty and fails below
        const std::string_view text(line);
        // Piece 1 is the value and piece 2 (the units) is skipped. An empty or unreadable value
        // raises here.
        states[i].Value = StrToFloat(Piece(text, 1));
        const std::string hold = Strip(Piece(text, 3));
        const std::string reset = Strip(Piece(text, 4));
        // Any flag text starting with T or t reads as true; anything else, including blank, reads
        // as false.
        states[i].HoldConstant = !hold.empty() && (hold[0] == 'T' || hold[0] == 't');
        states[i].Reset = !reset.empty() && (reset[0] == 'T' || reset[0] == 't');
    }
    for (int i = 1; i <= paramCount; ++i) params[i].Value = ReadLineNumber(reader, line);
    const double residual = ReadLineNumber(reader, line);
    totalResidual = residual == 0 ? 999 : residual;
    return true;
}

}  // namespace quillan

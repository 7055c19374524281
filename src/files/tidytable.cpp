/*
 * Writes and reads the files that sit beside a model's tables. CSV fields and lines are quoted
 * only where needed, and SplitCsvLine splits them back. JsonObject collects members in the order
 * added and prints them either on one line (Compact) or indented (Text). A small JsonReader parses
 * a whole JSON object to pull out the array of strings under one key. Both file writers go through
 * TextWriter in Replace mode and call Commit last, so the old file is replaced only once the new
 * text is complete. FormatAligned lays rows out in columns for a terminal.
 */
#include "files/tidytable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "files/textfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

std::string CsvField(std::string_view text) {
    // Blanks at either end force quotes because SplitCsvLine trims unquoted fields. An empty field
    // has neither, so it is written as nothing between the commas. For example, ` a` becomes `"
    // a"`, and `say "hi"` becomes `"say ""hi"""`.
    const bool blankEnds = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                             text.back() == ' ' || text.back() == '\t');
    if (!blankEnds && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    // Doubling each quote is CSV's only escape; commas and line ends stay as they are inside the
    // quotes.
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(fields[i]);
    }
    return line;
}

// Walks the line field by field from `pos`, the first character after the previous comma. Trace of
// `a, "b""c" ,d`: `a` ends at the comma at index 1. The next field starts at the quote at 3, the
// `""` at 5 adds one quote, the quote at 8 closes the field, and only a blank lies before the
// comma at 10. `d` has no comma after it, so the result is a, b"c, d. An empty line gives one
// empty field, and a trailing comma gives a last empty one.
std::vector<std::string> SplitCsvLine(std::string_view line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        // blanks before a quoted field are padding
        size_t start = pos;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        std::string field;
        size_t end = 0;
        if (start < line.size() && line[start] == '"') {
            size_t i = start + 1;
            for (;; ++i) {
                if (i >= line.size()) throw Exception("a quoted field is not closed");
                if (line[i] == '"') {
                    // Two quotes in a row stand for one quote in the text; a single quote closes
                    // the field.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                field += line[i];
            }
            // Only blanks may come between the closing quote and the next comma or the end of the
            // line. Passing npos as the length takes the rest of the line.
            end = line.find(',', i + 1);
            if (!TrimBlanks(line.substr(i + 1, end == std::string_view::npos ? end : end - i - 1)).empty())
                throw Exception("text after the closing quote of a field");
        } else {
            // An unquoted field runs from `pos`, not `start`, to the next comma, and TrimBlanks
            // removes the blanks on both sides, so `a , b` reads as a and b.
            end = line.find(',', pos);
            field = std::string(TrimBlanks(line.substr(pos, end == std::string_view::npos ? end : end - pos)));
        }
        fields.push_back(std::move(field));
        if (end == std::string_view::npos) return fields;
        pos = end + 1;
    }
}

// Each row becomes one line ended by a carriage return and line feed. A failing write or Commit
// raises EInOutError and leaves the old file as it was.
void WriteCsvTable(const std::string& path, const TableRows& lines) {
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    for (const auto& fields : lines) writer.WriteLine(CsvLine(fields));
    writer.Commit();
}

// The extension starts at the last dot of the file name, never at a dot in a folder name. So
// `data.v2/runs` has no extension and gives `data.v2/runs.json`, and `.hidden` gives
// `.hidden.json`. A name already ending in .json gets a second one: `x.json` gives `x.json.json`,
// so the table's own file is not overwritten.
std::string JsonPathFor(const std::string& tablePath) {
    const size_t slash = tablePath.find_last_of('/');
    const size_t dot = tablePath.find_last_of('.');
    // a dot that begins the name (".hidden") starts no extension
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExtension ? tablePath.substr(0, dot) : tablePath;
    // a table named x.json keeps its name for itself
    return hasExtension && tablePath.substr(dot) == ".json" ? tablePath + ".json" : stem + ".json";
}

std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

// Each call appends a member. A key added twice appears twice in the output.
JsonObject& JsonObject::AddRaw(const std::string& key, std::string json) {
    members_.push_back({key, std::move(json), {}, {}, false});
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
    return AddRaw(key, JsonQuoted(value));
}

namespace {

// Infinities and NaN have no JSON form, so they are written as null.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatGeneral(value) : "null"; }

// The values as a JSON array, each written by `json`.
template <class T, class Json>
std::string JsonArray(const std::vector<T>& values, const Json& json) {
    std::string text = "[";
    // Elements are separated by a comma and a space: long longs {1, 2} give `[1, 2]`, and an empty
    // vector gives `[]`.
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + json(values[i]);
    return text + "]";
}

}  // namespace

JsonObject& JsonObject::Add(const std::string& key, double value) { return AddRaw(key, JsonNumber(value)); }

JsonObject& JsonObject::Add(const std::string& key, long long value) { return AddRaw(key, std::to_string(value)); }

JsonObject& JsonObject::Add(const std::string& key, bool value) { return AddRaw(key, value ? "true" : "false"); }

JsonObject& JsonObject::Add(const std::string& key, const std::vector<std::string>& values) {
    return AddRaw(key, JsonArray(values, [](const std::string& v) { return JsonQuoted(v); }));
}

JsonObject& JsonObject::Add(const std::string& key, const std::vector<double>& values) {
    return AddRaw(key, JsonArray(values, JsonNumber));
}

JsonObject& JsonObject::Add(const std::string& key, const std::vector<long long>& values) {
    return AddRaw(key, JsonArray(values, [](long long v) { return std::to_string(v); }));
}

// A nested object is copied into the one-element `object` vector. An empty `object` marks a member
// whose value is in `json`.
JsonObject& JsonObject::Add(const std::string& key, const JsonObject& value) {
    members_.push_back({key, {}, {value}, {}, false});
    return *this;
}

// isArray marks an array of objects even when `values` is empty, so the member prints as []
// instead of as the empty `json` text.
JsonObject& JsonObject::Add(const std::string& key, const std::vector<JsonObject>& values) {
    members_.push_back({key, {}, {}, values, true});
    return *this;
}

std::string JsonObject::Compact() const {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        out += (i > 0 ? ", " : "") + JsonQuoted(m.key) + ": ";
        if (m.isArray) {
            out += "[";
            for (size_t k = 0; k < m.objects.size(); ++k) out += (k > 0 ? ", " : "") + m.objects[k].Compact();
            out += "]";
        } else {
            out += m.object.empty() ? m.json : m.object[0].Compact();
        }
    }
    return out + "}";
}

// Puts each member on its own line, `indent` + 1 levels in. A nested object goes one level deeper,
// and each object of an array is written compactly on a line of its own. With indent 0, one member
// a = 1 gives `{`, `  "a": 1`, `}`, and an object with no members gives `{}`.
std::string JsonObject::Text(int indent) const {
    const std::string pad(static_cast<size_t>(indent) * 2, ' '), inner = pad + "  ";
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        out += (i > 0 ? ",\n" : "\n") + inner + JsonQuoted(m.key) + ": ";
        if (m.isArray) {
            // one element a line
            out += "[";
            for (size_t k = 0; k < m.objects.size(); ++k)
                out += (k > 0 ? ",\n" : "\n") + inner + "  " + m.objects[k].Compact();
            out += m.objects.empty() ? "]" : "\n" + inner + "]";
        } else {
            out += m.object.empty() ? m.json : m.object[0].Text(indent + 1);
        }
    }
    return out + (members_.empty() ? "}" : "\n" + pad + "}");
}

void WriteJsonFile(const std::string& path, const JsonObject& object) {
    TextWriter writer;
    writer.Open(path, TextWriter::Mode::Replace);
    writer.Write(object.Text() + "\n");
    writer.Commit();
}

namespace {

// A reader of JSON text enough for the files beside the tables: it walks any
// value, and keeps the strings of one member's array. Bytes that are not
// escapes pass through unchanged, so that text written by JsonQuoted reads
// back the same whatever its encoding.
class JsonReader {
public:
    // Holds a reference, so the string must outlive the reader. `pos_` is the index of the next
    // character to read.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The strings of the top-level member `key`, which must be an array of
    // strings when present.
    std::vector<std::string> StringsOf(const std::string& key) {
        // Parses the whole text as one object and skips every member other than `key` with Value.
        // If `key` occurs more than once, the last array read wins. An empty object or a missing
        // key gives an empty vector.
        std::vector<std::string> found;
        Blank();
        Expect('{');
        Blank();
        if (Peek() != '}') {
            for (;;) {
                Blank();
                const std::string name = String();
                Blank();
                Expect(':');
                Blank();
                if (name == key) found = StringArray();
                else Value();
                Blank();
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                break;
            }
        }
        Expect('}');
        Blank();
        if (pos_ != text_.size()) Fail("text after the end");
        return found;
    }

private:
    [[noreturn]] void Fail(const std::string& why) const {
        throw Exception("not JSON at character " + std::to_string(pos_ + 1) + ": " + why);
    }
    // At the end of the text Peek gives '\0', which matches none of the characters the reader
    // looks for, so running out of text is reported by the next Expect or Value.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    void Blank() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }
    // Reads exactly four hex digits of either case into a value from 0 to 0xFFFF, moving `pos_`
    // past them.
    unsigned Hex4() {
        if (pos_ + 4 > text_.size()) Fail("a short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else Fail("a bad \\u escape");
        }
        return v;
    }
    // Uses one to four bytes, chosen by the code point's size; for example, 0xE9 gives the bytes
    // 0xC3 0xA9.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Starts with `pos_` on the opening quote and ends just past the closing one. Every byte
    // except a backslash is copied as it is.
    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) Fail("a string not closed");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) Fail("a string not closed");
            switch (const char e = text_[pos_++]) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        const unsigned low = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: Fail("a bad escape");
            }
        }
    }
    // Every element must be a string; any other element fails in String with "expected '\"'".
    std::vector<std::string> StringArray() {
        std::vector<std::string> values;
        Expect('[');
        Blank();
        if (Peek() == ']') {
            ++pos_;
            return values;
        }
        for (;;) {
            Blank();
            values.push_back(String());
            Blank();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            Expect(']');
            return values;
        }
    }
    // Skips one value of any kind without keeping it, recursing into objects and arrays. Each
    // object member must be a string name followed by a colon.
    void Value() {
        const char c = Peek();
        if (c == '"') {
            String();
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            Blank();
            if (Peek() == close) {
                ++pos_;
                return;
            }
            for (;;) {
                Blank();
                if (close == '}') {
                    String();
                    Blank();
                    Expect(':');
                    Blank();
                }
                Value();
                Blank();
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(close);
                return;
            }
        } else {
            // a number, true, false or null
            const size_t start = pos_;
            // Skips a run of the characters that numbers and true, false and null are spelled
            // with. It checks only that the run is not empty, not the order of its characters.
            while (pos_ < text_.size() && std::string_view("+-.0123456789Eaeflnrstu").find(text_[pos_]) !=
                                              std::string_view::npos)
                ++pos_;
            if (pos_ == start) Fail("expected a value");
        }
    }

    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// Joins the file's lines with line feeds, so LineReader has already removed the carriage returns,
// and character numbers in messages count in that joined text. Parse errors get the path in front
// of them.
std::vector<std::string> ReadJsonStrings(const std::string& path, const std::string& key) {
    LineReader reader;
    reader.Open(path);
    std::string text, line;
    while (reader.ReadLine(line)) text += line + "\n";
    try {
        return JsonReader(text).StringsOf(key);
    } catch (const Exception& e) {
        throw Exception(path + ": " + e.what());
    }
}

// Takes two passes. The first finds each column's widest field over all rows, whatever their
// length. The second pads every field except a row's last to that width plus two spaces. For rows
// {a, bb} and {ccc, d}, the widths are 3 and 2, giving `a    bb` and `ccc  d`.
std::string FormatAligned(const TableRows& rows) {
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        // Removes trailing spaces, including any at the end of the last field. A line of spaces
        // only becomes empty, since npos + 1 is 0.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

}  // namespace quillan

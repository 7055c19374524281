// Tables for analysis: plain CSV (one header line, one record a line, comma
// without padding, quotes where a field needs them) that spreadsheets, R and
// pandas read with no options, and a small JSON file beside each table for
// what is not a table (the commands that made it, counts, warnings). Also
// the aligned text of tables printed on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillan {

// The JSON member that lists the commands that made a table.
constexpr const char* kMadeByKey = "made_by";

using TableRows = std::vector<std::vector<std::string>>;

// A field as CSV writes it: quoted (with its quotes doubled) when it holds a
// comma, a quote, a line end, or blanks at either end; otherwise as it is.
std::string CsvField(std::string_view text);
std::string CsvLine(const std::vector<std::string>& fields);

// The fields of one CSV line. Quoted fields lose their quotes; unquoted ones
// lose the blanks around them, so that tables padded with ", " read the
// same. Raises Exception for a quote left open.
std::vector<std::string> SplitCsvLine(std::string_view line);

// Writes the lines (the header first) as a CSV file with the safe save.
void WriteCsvTable(const std::string& path, const TableRows& lines);

// The JSON file that goes with a table: its name with the extension (if
// any) replaced by ".json"; runs.csv gives runs.json.
std::string JsonPathFor(const std::string& tablePath);

// Builds a JSON object, one member at a time, in the order added.
class JsonObject {
public:
    JsonObject& Add(const std::string& key, const std::string& value);
    JsonObject& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
    JsonObject& Add(const std::string& key, double value);  // null when not finite
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, int value) { return Add(key, static_cast<long long>(value)); }
    JsonObject& Add(const std::string& key, bool value);
    JsonObject& Add(const std::string& key, const std::vector<std::string>& values);
    JsonObject& Add(const std::string& key, const std::vector<double>& values);  // null where not finite
    JsonObject& Add(const std::string& key, const std::vector<long long>& values);
    JsonObject& Add(const std::string& key, const JsonObject& value);
    JsonObject& Add(const std::string& key, const std::vector<JsonObject>& values);
    // The object's text, indented by `indent` levels of two spaces.
    std::string Text(int indent = 0) const;

    // The object on one line.
    std::string Compact() const;

private:
    struct Member {
        std::string key;
        std::string json;                // a value's JSON text
        std::vector<JsonObject> object;  // or one object
        std::vector<JsonObject> objects; // or an array of objects
        bool isArray = false;
    };
    JsonObject& AddRaw(const std::string& key, std::string json);
    std::vector<Member> members_;
};

std::string JsonQuoted(std::string_view text);

// Writes the object to `path` with the safe save.
void WriteJsonFile(const std::string& path, const JsonObject& object);

// The strings of the array `key` of the JSON object in `path` (empty when it
// has no such member), byte for byte as JsonQuoted wrote them. Raises
// EInOutError when the file cannot be read and Exception when it is not JSON
// or the member is not an array of strings.
std::vector<std::string> ReadJsonStrings(const std::string& path, const std::string& key);

// The rows as text with each column as wide as its widest field plus two
// spaces (the last column not padded), one line each.
std::string FormatAligned(const TableRows& rows);

}  // namespace quillan

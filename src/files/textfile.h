// Line-oriented text files for the three file formats. Reading ends a line at
// a line feed and drops a carriage return right before it. Writing replaces a
// file only when the new one is complete: the text goes to a temporary file
// in the same folder, which is renamed over the old file on Commit, so a
// failure at any point leaves the old file as it was. Every failure raises
// EInOutError with the system's message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillan {

// The system's message for an errno value ("File not found", "Disk full").
std::string SystemMessage(int error);
[[noreturn]] void RaiseInOutError(int error);

// `s` without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// The comma-separated fields of a line of the tables, each trimmed.
std::vector<std::string_view> SplitCommaFields(std::string_view line);

// What a reader reads: a file named by its path, or text in memory (which
// must outlive the reading). A path converts to it, so every reader that
// takes one reads a file by its name as before.
class TextInput {
public:
    TextInput(const std::string& path) : name_(path) {}  // NOLINT: a path is an input
    TextInput(const char* path) : name_(path) {}          // NOLINT
    // Text in memory; `name` stands for it in messages.
    static TextInput Text(std::string_view text, std::string name = "(text)") {
        TextInput in(name);
        in.text_ = text;
        in.inMemory_ = true;
        return in;
    }
    bool InMemory() const { return inMemory_; }
    // The path, or the name given to the text.
    const std::string& Name() const { return name_; }
    std::string_view Contents() const { return text_; }

private:
    std::string name_;
    std::string_view text_;
    bool inMemory_ = false;
};

class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens for reading; raises EInOutError ("File not found") on failure.
    void Open(const TextInput& input);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // True when no character is left.
    bool AtEnd();
    // Reads the next line (any length) without its line end. At the end of
    // the file it returns false and leaves `line` empty.
    bool ReadLine(std::string& line);

private:
    bool Fill();
    std::FILE* file_ = nullptr;
    char buffer_[1 << 16];
    size_t pos_ = 0, len_ = 0;
};

class TextWriter {
public:
    enum class Mode { Replace, Append };

    TextWriter() = default;
    ~TextWriter();  // an uncommitted replacement is discarded
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Replace: prepares a new file that takes the place of `path` on Commit.
    // Append: opens the existing `path` for appending ("File not found" when
    // it does not exist).
    void Open(const std::string& path, Mode mode);
    bool IsOpen() const { return file_ != nullptr; }
    void Write(std::string_view text);
    void WriteLine(std::string_view text) {
        Write(text);
        Write("\r\n");
    }
    // Makes everything written durable and, for Replace, puts the new file in
    // place of the old one. Raises EInOutError when anything written so far
    // failed; the old file is then intact and the new one discarded.
    void Commit();
    // Drops an unfinished replacement; the old file stays as it was.
    void Discard();

private:
    void Fail(int error);
    std::FILE* file_ = nullptr;
    std::string path_;      // the file the user named
    std::string tempPath_;  // where a replacement is written; empty when writing in place
    int error_ = 0;         // first failure, kept until Commit
    bool fsync_ = true;
    char buffer_[1 << 16];
};

}  // namespace quillan

/*
 * Provides shared text-file support: splitting comma fields, turning errno values into EInOutError
 * messages, a buffered line reader and a writer that replaces a file. LineReader reads from a path
 * or from in-memory text through one FILE*, refilling a fixed buffer and splitting lines across
 * refills. TextWriter.Open either appends to an existing file, writes straight to a device or
 * pipe, or writes to a fresh temporary file in the target's folder. Write calls follow, then
 * Commit, which renames the temporary file over the target. Discard, which the destructor also
 * calls, deletes that temporary file, so an uncommitted file never replaces the old one.
 */
#include "files/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "model/stypes.h"

namespace quillan {

std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Example: "a, b," gives "a", "b" and "". An empty line gives one empty field. The views point
// into `line`, which must outlive them.
std::vector<std::string_view> SplitCommaFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(TrimBlanks(line.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

std::string SystemMessage(int error) {
    switch (error) {
        case ENOENT: return "File not found";
        case ENOSPC: return "Disk full";
        case EACCES:
        case EPERM: return "Access denied";
        case EROFS: return "Read-only file system";
        case EISDIR: return "Is a directory";
        default: return std::strerror(error);
    }
}

void RaiseInOutError(int error) { throw EInOutError(SystemMessage(error)); }

// ---- LineReader ----

LineReader::~LineReader() { Close(); }

void LineReader::Open(const TextInput& input) {
    Close();
    if (input.InMemory()) {
        const std::string_view text = input.Contents();
        // fmemopen only reads the buffer in mode "r".
        std::FILE* f = text.empty() ? std::fopen("/dev/null", "rb")
                                    : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        if (f == nullptr) RaiseInOutError(errno);
        file_ = f;
        pos_ = len_ = 0;
        return;
    }
    const std::string& path = input.Name();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) RaiseInOutError(errno);
    struct stat st {};
    // fopen may succeed on a directory; it is refused with EISDIR so that a directory does not
    // read as a file.
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        RaiseInOutError(EISDIR);
    }
    file_ = f;
    pos_ = len_ = 0;
}

void LineReader::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    pos_ = len_ = 0;
}

bool LineReader::Fill() {
    if (file_ == nullptr) return false;
    len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    pos_ = 0;
    // A read error raises; only a clean end of file returns false.
    if (len_ == 0 && std::ferror(file_)) RaiseInOutError(errno ? errno : EIO);
    return len_ > 0;
}

bool LineReader::AtEnd() { return pos_ >= len_ && !Fill(); }

// A final line without a line end is still returned, and text ending in "\n" yields no extra empty
// line. Example: "a\r\nb" reads as "a", then "b", then false.
bool LineReader::ReadLine(std::string& line) {
    line.clear();
    if (AtEnd()) return false;
    for (;;) {
        const char* start = buffer_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl != nullptr) {
            const size_t n = static_cast<const char*>(nl) - start;
            line.append(start, n);
            pos_ += n + 1;
            break;
        }
        // No line end in the buffered bytes: keep them and refill, so a line longer than the
        // buffer is joined across fills.
        line.append(start, len_ - pos_);
        pos_ = len_;
        if (!Fill()) break;  // the last line has no line end
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// ---- TextWriter ----

TextWriter::~TextWriter() { Discard(); }

namespace {

// The folder part of `path` with its trailing slash, or "" for the current one.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links so that a replacement lands where the link points
// and the link itself survives.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    // At most 32 links are followed, so a loop of links stops. The path reached then is used as it
    // stands.
    for (int depth = 0; depth < 32; ++depth) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char target[4096];
        const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) return current;
        target[n] = '\0';
        // A relative target is taken from the link's own folder.
        current = target[0] == '/' ? std::string(target) : FolderOf(current) + target;
    }
    return current;
}

}  // namespace

void TextWriter::Open(const std::string& path, Mode mode) {
    Discard();
    error_ = 0;
    // Appending writes straight into the file: there is no temporary file to rename and no fsync
    // on Commit.
    if (mode == Mode::Append) {
        // Appending never creates: a missing file is an error.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) RaiseInOutError(errno);
        file_ = fdopen(fd, "ab");
        if (file_ == nullptr) {
            const int e = errno;
            ::close(fd);
            RaiseInOutError(e);
        }
        std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
        path_ = path;
        tempPath_.clear();
        fsync_ = false;
        return;
    }
    path_ = ResolveLinks(path);
    struct stat st {};
    const bool exists = stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) RaiseInOutError(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced; write to it directly.
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr) RaiseInOutError(errno);
        tempPath_.clear();
        fsync_ = false;
        return;
    }
    // rename needs only the folder's permission, so a file the user may not write is refused here
    // rather than replaced.
    if (exists && access(path_.c_str(), W_OK) != 0) RaiseInOutError(errno);
    const mode_t fileMode = exists ? (st.st_mode & 07777) : 0666;
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary file lives in the target's folder, so the rename stays within one file
        // system.
        tempPath_ = FolderOf(path_) + "." + BaseName(path_) + "." + std::to_string(rd() % 1000000) +
                    ".tmp";
        // O_EXCL never reuses an existing file: a name clash tries a new number, and after 100
        // clashes EEXIST is raised.
        const int fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL, fileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int e = errno;
            tempPath_.clear();
            RaiseInOutError(e);
        }
        // open's mode is reduced by the umask; fchmod restores the old file's exact bits.
        if (exists) (void)fchmod(fd, fileMode);  // keep the old file's permissions
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int e = errno;
            ::close(fd);
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
            RaiseInOutError(e);
        }
        std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
        fsync_ = true;
        return;
    }
    tempPath_.clear();
    RaiseInOutError(EEXIST);
}

void TextWriter::Fail(int error) {
    // The first error sticks, so every later Write raises that same error.
    if (error_ == 0) error_ = error ? error : EIO;
    RaiseInOutError(error_);
}

void TextWriter::Write(std::string_view text) {
    if (file_ == nullptr) Fail(EBADF);
    if (error_ != 0) RaiseInOutError(error_);
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail(errno);
}

// The steps run in order: flush, fsync, close, then rename. The first error wins; the file is
// closed either way, and on error the temporary file is removed and the target left untouched.
void TextWriter::Commit() {
    if (file_ == nullptr) return;
    int error = error_;
    if (std::fflush(file_) != 0 && error == 0) error = errno ? errno : EIO;
    // fsync only before a rename, so the data is on disk before the new file takes the old one's
    // name.
    if (error == 0 && fsync_ && !tempPath_.empty() && fsync(fileno(file_)) != 0) error = errno;
    if (std::fclose(file_) != 0 && error == 0) error = errno ? errno : EIO;
    file_ = nullptr;
    if (error == 0 && !tempPath_.empty() && std::rename(tempPath_.c_str(), path_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
        tempPath_.clear();
        error_ = 0;
        RaiseInOutError(error);
    }
    tempPath_.clear();
}

void TextWriter::Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    // Removing the temporary file leaves the target as it was; an appended file keeps what was
    // already written.
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    error_ = 0;
}

}  // namespace quillan

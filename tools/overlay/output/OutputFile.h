#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace overlay {

/// A failure to write a file; what() is "<file>: cannot write <what>: <reason>".
class OutputFileError : public std::runtime_error {
public:
    OutputFileError(const std::string& message, const std::string& reason)
        : std::runtime_error(message), reason_(reason) {}
    /// The system's reason alone ("No space left on device").
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

/// A file the tool writes, whose every failure names the file and the
/// system's reason ("No space left on device", "File too large"), so that a
/// full disk reads as one. The file is written through its path as given and
/// never through a symbolic link at that path.
class OutputFile {
public:
    enum class Creation {
        kNew,       ///< the file must not exist yet; it is created
        kExisting,  ///< the file must exist (a device such as /dev/null)
    };

    /// Opens path for writing. shownName names the file in messages, what
    /// says what it holds ("the image"). Throws OutputFileError
    /// "<shownName>: cannot write <what>: <reason>".
    OutputFile(const std::string& path, const std::string& shownName, const std::string& what,
               Creation creation = Creation::kNew);
    /// Closes the file if finish was not called; the file stays.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes all of the bytes. Throws OutputFileError as above.
    void write(const void* bytes, std::size_t size);
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }

    /// Closes the file; a failure to close (some file systems report a full
    /// disk only then) throws OutputFileError as above.
    void finish();

private:
    [[noreturn]] void fail(int error) const;

    std::string shownName_;
    std::string what_;
    int descriptor_ = -1;
};

}  // namespace overlay

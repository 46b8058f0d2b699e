#pragma once

#include <ostream>
#include <streambuf>
#include <string>

// While it lives, keeps a copy of everything written to a standard stream and
// passes it on unchanged, so the window can show the engine's own reason for
// a failure that it has already printed on the console. One thread only.
class ConsoleCopy : public std::streambuf {
public:
    explicit ConsoleCopy(std::ostream &stream);
    ~ConsoleCopy() override;
    ConsoleCopy(const ConsoleCopy &) = delete;
    ConsoleCopy &operator=(const ConsoleCopy &) = delete;

    const std::string &text() const { return copy_; }

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

private:
    std::ostream &stream_;
    std::streambuf *original_;
    std::string copy_;
};

/*
 * Puts itself in as the stream's buffer, appends what is written to a string before handing it to
 * the previous buffer, and restores that buffer when destroyed, so the stream must outlive it.
 */
#include "ui/consoleCopy.h"

ConsoleCopy::ConsoleCopy(std::ostream &stream) : stream_(stream), original_(stream.rdbuf(this)) {}

ConsoleCopy::~ConsoleCopy() { stream_.rdbuf(original_); }

int ConsoleCopy::overflow(int c)
{
    if (c == traits_type::eof())
        return traits_type::not_eof(c);
    copy_ += traits_type::to_char_type(c);
    return original_ ? original_->sputc(traits_type::to_char_type(c)) : c;
}

std::streamsize ConsoleCopy::xsputn(const char *s, std::streamsize n)
{
    copy_.append(s, std::size_t(n));
    return original_ ? original_->sputn(s, n) : n;
}

int ConsoleCopy::sync() { return original_ ? original_->pubsync() : 0; }

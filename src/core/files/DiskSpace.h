#pragma once
// A write that failed for want of room, told apart from other write failures so the seller reads what to do.

#include <QString>

#include <stdexcept>

// Thrown where a write failed and the volume has (almost) no room left; what() is the seller's German cause.
class DiskFullError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace DiskSpace {
// Less than this left on a volume after a failed write: the write failed because the volume is full.
constexpr qint64 NearlyFullBytes = 16 * 1024 * 1024;

// "Datenträger voll: <folder> (noch 3 MB frei) — Speicherplatz schaffen" when the volume holding path is nearly
// full; empty when it has room (or cannot be asked).
QString fullText(const QString &path);
// After a failed write to path: throws DiskFullError when the volume is nearly full, else returns.
void throwIfFull(const QString &path);
// The cause an exception carries for the seller: what() of a DiskFullError, else empty.
QString causeOf(const std::exception &e);
// Tests: the free bytes every volume reports from now on (-1: the real figure).
void pretendFreeBytes(qint64 bytes);
} // namespace DiskSpace

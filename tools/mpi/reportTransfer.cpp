// SPDX-License-Identifier: MPL-2.0
#include "mpi/reportTransfer.h"

#include "mpi/mpiBytes.h"

// Writes a report as a plain run of values and reads it back. The bytes carry no field names, so
// packReport and unpackReport must go through the fields in the same order; a field added to one
// needs the same place in the other.
std::string packReport(const NumberFileReport &report)
{
    ByteWriter w;
    w.u64(report.opened);
    w.u64(report.complete);
    w.text(report.error);
    w.u64(report.numbers);
    w.u64(report.lines);
    w.u64(report.cutLines);
    // The number of cuts goes first, as it tells unpackReport how many line, reason and token
    // groups follow.
    w.u64(report.firstCuts.size());
    for (const CutLine &cut : report.firstCuts) {
        w.u64(cut.line);
        w.u64(std::uint64_t(cut.why));
        w.text(cut.token);
    }
    return w.bytes();
}

NumberFileReport unpackReport(const std::string &bytes)
{
    ByteReader r(bytes);
    NumberFileReport report;
    report.opened = r.u64() != 0;
    report.complete = r.u64() != 0;
    report.error = r.text();
    report.numbers = std::size_t(r.u64());
    report.lines = std::size_t(r.u64());
    report.cutLines = std::size_t(r.u64());
    const std::size_t cuts = std::size_t(r.u64());
    for (std::size_t i = 0; i < cuts; ++i) {
        CutLine cut;
        cut.line = std::size_t(r.u64());
        cut.why = ScanStatus(r.u64());
        cut.token = r.text();
        report.firstCuts.push_back(cut);
    }
    return report;
}

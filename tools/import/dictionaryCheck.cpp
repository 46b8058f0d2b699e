#include "import/dictionaryCheck.h"

#include "base/vocabulary.h"
#include "read/numberFileReader.h"
#include "read/tokenText.h"

bool checkDictionary(const std::string &path, NumberSequence *numbers, std::string &error)
{
    NumberSequence counted;
    ReaderOptions options;
    if (!numbers) {
        options.handOverAt = std::size_t(1) << 20;
        options.handOver = [](NumberSequence &handed, const NumberFileReport &) {
            handed.clear();
            return true;
        };
    }
    NumberFileReport report;
    try {
        report = readNumberFile(path, numbers ? *numbers : counted, options);
    } catch (const ReaderOutOfMemory &shortage) {
        error = "--dictionary: not enough memory to read " + path + " (" + shortage.step() + ")";
        return false;
    }
    const std::string where = "--dictionary: " + path;
    if (!report.opened || !report.complete) {
        error = where + " cannot be read: " + report.error;
        return false;
    }
    if (report.numbers > 0 && report.numbers % kEntrySize == 0)
        return true;
    const std::string entry =
        " of " + std::to_string(kEntrySize) + " numbers (eleven samples, T1, T2, rozptyl, off-resonance, M0)";
    error = report.numbers == 0 ? where + " holds no numbers, not a single entry" + entry
                                : where + " holds " + std::to_string(report.numbers) +
                                      " numbers, not a whole number of entries" + entry;
    if (!report.firstCuts.empty()) {
        const CutLine &cut = report.firstCuts.front();
        error += "; line " + std::to_string(cut.line) + ": \"" + cut.token + "\" " + scanProblem(cut.why);
    }
    return false;
}

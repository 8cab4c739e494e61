// Benchmarks that report against a reference measured in the same run, so that
// the figure says how far a call is from the floor it cannot go below on this
// machine, whatever the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Shows every run as usual and keeps the time per iteration of each.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Nanoseconds per iteration of a benchmark; 0 when it did not run or failed.
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }
    // "label: ratio (measured ns / reference ns<note>)", when both ran.
    void PrintRatio(const char* label, const std::string& measured, const std::string& reference,
                    const char* note = "") const {
        const double m = Time(measured);
        const double r = Time(reference);
        if (m > 0 && r > 0) std::printf("%s: %.2f (%.0f ns / %.0f ns%s)\n", label, m / r, m, r, note);
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace bench

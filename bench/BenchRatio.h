// Benchmarks that report against a reference measured in the same run, so that
// the figure says how far a call is from the floor it cannot go below on this
// machine, whatever the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

// Shows every run as usual and keeps the time per iteration of each: with
// repetitions, their median, not whichever repetition came last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_times[name] = ToNs(r.GetAdjustedRealTime(), r.time_unit);
                m_medians.insert(name);
            } else if (r.run_type == Run::RT_Iteration && m_medians.count(name) == 0) {
                m_times[name] = ToNs(r.GetAdjustedRealTime(), r.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Nanoseconds per iteration of a benchmark; 0 when it did not run or failed.
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }
    // "label: ratio (measured / reference<note>)", when both ran; each time in
    // the unit that suits it, so a millisecond benchmark does not read as ns.
    void PrintRatio(const char* label, const std::string& measured, const std::string& reference,
                    const char* note = "") const {
        const double m = Time(measured);
        const double r = Time(reference);
        if (m > 0 && r > 0)
            std::printf("%s: %.2f (%s / %s%s)\n", label, m / r, TimeText(m).c_str(), TimeText(r).c_str(), note);
    }

    // A benchmark reports in its own unit (->Unit(...)); ratios and the
    // callers' sums need one unit across benchmarks.
    static double ToNs(double t, benchmark::TimeUnit unit) {
        return t * 1e9 / benchmark::GetTimeUnitMultiplier(unit);
    }
    // "850 ns", "12.3 us", "4.56 ms", "1.20 s".
    static std::string TimeText(double ns) {
        char buf[48];
        if (ns < 1e4)
            std::snprintf(buf, sizeof buf, "%.0f ns", ns);
        else if (ns < 1e7)
            std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
        else if (ns < 1e10)
            std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
        else
            std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
        return buf;
    }

private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_medians;  // names whose time is the median of their repetitions
};

}  // namespace bench

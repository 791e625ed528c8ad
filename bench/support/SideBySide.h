#pragma once
// A measured road and its baseline timed call by call in interleaved rounds, so that a
// change in the machine's load falls on both alike; the ratios of their percentiles; and
// at the end of the run one line per figure with its goal.
//
//   telvane::bench::Samples road, base;
//   telvane::bench::interleave(40, 500, [&] { object->Ping(); }, [&] { pingPong(); },
//                              road, base);
//   telvane::bench::figure("empty call p50", road.percentile(0.5) / base.percentile(0.5),
//                          telvane::bench::AtMost, 1.2);
//   ...
//   telvane::bench::printFigures(); // after RunSpecifiedBenchmarks
//
// A program with nothing to set up first has `int main(int argc, char **argv) { return
// telvane::bench::runWithFigures(argc, argv); }`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace telvane::bench {

using Clock = std::chrono::steady_clock;

class Samples {
public:
    void add(Clock::duration d)
    {
        ns_.push_back(std::chrono::duration<double, std::nano>(d).count());
    }
    // The p-quantile (0..1) of the samples, in nanoseconds; 0 without samples.
    double percentile(double p) const
    {
        if (ns_.empty())
            return 0;
        std::vector<double> v = ns_;
        std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
        return v[k];
    }
    double mean() const
    {
        double sum = 0;
        for (double x : ns_)
            sum += x;
        return ns_.empty() ? 0 : sum / double(ns_.size());
    }
    std::size_t size() const { return ns_.size(); }

private:
    std::vector<double> ns_;
};

// `rounds` rounds of `perRound` timed calls of `road`, then as many of `base`; every other
// round the baseline goes first, so neither always runs on a warmer cache.
template <class Road, class Base>
void interleave(int rounds, int perRound, Road &&road, Base &&base, Samples &roadSamples,
                Samples &baseSamples)
{
    auto timed = [perRound](auto &&call, Samples &samples) {
        for (int i = 0; i < perRound; ++i) {
            auto t0 = Clock::now();
            call();
            samples.add(Clock::now() - t0);
        }
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            timed(road, roadSamples);
            timed(base, baseSamples);
        } else {
            timed(base, baseSamples);
            timed(road, roadSamples);
        }
    }
}

enum Goal { AtMost, AtLeast, NoGoal };

struct Figure {
    std::string name;
    double value = 0;
    Goal goal = NoGoal;
    double bound = 0;
};

inline std::vector<Figure> &figures()
{
    static std::vector<Figure> all;
    return all;
}

// Keeps a figure for the summary; a later figure of the same name replaces it (the
// benchmark's last run is its measured one).
inline void figure(const std::string &name, double value, Goal goal = NoGoal, double bound = 0)
{
    for (auto &f : figures())
        if (f.name == name) {
            f = {name, value, goal, bound};
            return;
        }
    figures().push_back({name, value, goal, bound});
}

inline void printFigures()
{
    if (figures().empty())
        return;
    std::printf("\n%-44s %8s  %s\n", "figure", "value", "goal");
    for (const auto &f : figures()) {
        if (f.goal == NoGoal) {
            std::printf("%-44s %8.3f\n", f.name.c_str(), f.value);
            continue;
        }
        bool met = f.goal == AtMost ? f.value <= f.bound : f.value >= f.bound;
        std::printf("%-44s %8.3f  %s %.3f  %s\n", f.name.c_str(), f.value,
                    f.goal == AtMost ? "<=" : ">=", f.bound, met ? "met" : "NOT MET");
    }
}

// Runs the benchmarks the command line asks for, then prints the figures.
inline int runWithFigures(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFigures();
    return 0;
}

} // namespace telvane::bench

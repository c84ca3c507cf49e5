#pragma once

// Side-by-side measures whose sides turn round the same cores from round to round (see
// CorePinning::turnedCore): a ratio of one side to another is taken over whole turns, in which each
// side ran as long on each core, so a core slower than the others for a while weighs on both alike.

#include <algorithm>
#include <functional>
#include <vector>

namespace CoreTurns {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Per whole turn (one round in each place), the one side's sum over the other's; the median of the
// turns. With rounds missing for a whole turn, the sums over the rounds there are. `Round` has the
// member `turn`, the placement it ran in.
template <typename Round>
double ratio(const std::vector<Round> &rounds, int turns, const std::function<double(const Round &)> &side,
             const std::function<double(const Round &)> &other)
{
    std::vector<std::vector<const Round *>> byTurn(size_t(std::max(turns, 1)));
    for (const Round &round : rounds)
        byTurn[size_t(round.turn) % byTurn.size()].push_back(&round);
    size_t whole = rounds.size();
    for (const auto &placed : byTurn)
        whole = std::min(whole, placed.size());
    if (whole == 0) {
        double a = 0;
        double b = 0;
        for (const Round &round : rounds) {
            a += side(round);
            b += other(round);
        }
        return b > 0 ? a / b : 0;
    }
    std::vector<double> ratios;
    for (size_t k = 0; k < whole; ++k) {
        double a = 0;
        double b = 0;
        for (const auto &placed : byTurn) {
            a += side(*placed[k]);
            b += other(*placed[k]);
        }
        if (b > 0)
            ratios.push_back(a / b);
    }
    return median(ratios);
}

// The rounds of one placement.
template <typename Round>
std::vector<Round> inPlace(const std::vector<Round> &rounds, int turn)
{
    std::vector<Round> placed;
    std::copy_if(rounds.begin(), rounds.end(), std::back_inserter(placed),
                 [turn](const Round &round) { return round.turn == turn; });
    return placed;
}

} // namespace CoreTurns

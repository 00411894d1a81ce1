// Groove of a track on 0 .. 100: the weak onset peaks placed on a beat grid (period from the
// tempo, phase searched) and scored by off-beat weight, spread over the classes and closeness
// to the sixteenth grid; without a usable score, the older measure from the strong peaks'
// regularity and the tempo confidence. Writes the GROOVE lines.
#pragma once

#include "analysis/diagnostics.hpp"
#include "analysis/tempo.hpp"

namespace zelvo::analysis {

// dna_groove of a signal that passed the frame gate (below it the groove is 0 and nothing is
// written).
double analyse_groove(const OnsetAnalysis& onsets, const LineSink& sink);

}  // namespace zelvo::analysis

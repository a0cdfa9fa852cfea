#pragma once

#include "BuildBudget.h"
#include "DrawGuard.h"
#include "DrawMeter.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The show's guard: takes what every pass's draws of sources and planes cost, and says which
// source to stop and which effect to drop so that the outputs keep a usable rate; the playback
// engine carries it out. Each source and each effect is judged by its own draws (DrawGuard), and
// the pass by all of them together: four planes each within the allowance, even each of an
// ordinary cost, can still make a slide show, and then the costliest go, until what is left fits
// the allowance. None goes for the cost of the planes without an effect: when they alone keep the
// outputs below that rate, the pass stops nothing. It also owns the pass's build budget and
// remembers, for the run, the sources stopped at given values, which are not started again at
// them without the performer's change.
class ShowGuard {
public:
    using Seconds = DrawGuardLimits::Seconds;

    enum SubjectKind {
        // A generative shader, by its player's id.
        SK_Source,
        // A plane's effect, by the plane's id.
        SK_Effect,
        // A plane without an effect, drawn by the system's own program: counted, never dropped.
        SK_Plane,
    };
    struct Subject {
        SubjectKind kind = SK_Source;
        int id = -1;
        auto operator<=>(const Subject&) const = default;
    };

    explicit ShowGuard(DrawGuardLimits limits = {});

    void setLimits(const DrawGuardLimits& limits);
    const DrawGuardLimits& limits() const { return m_limits; }

    // A new pass, the show's time moved on by this much since the last one.
    void newPass(Seconds elapsed);
    // One more build in this pass, when the budget has one left.
    bool takeBuild() { return m_builds.take(); }
    // The subject draws new code: what earlier code cost is not its debt.
    void restart(Subject subject);
    // Takes the cost of one of the subject's draws, as its meter told it in this pass.
    void take(Subject subject, const DrawCost& cost);
    // What must be stopped or dropped after the costs taken in this pass, each once, costliest
    // first; never an SK_Plane.
    std::vector<Subject> judge();

    // The digest of the sources, at their values, a source was stopped at: the same sources at the
    // same values are refused for the rest of the run.
    void rememberStop(const std::string& digest) { m_stoppedAt.insert(digest); }
    bool wasStoppedAt(const std::string& digest) const { return m_stoppedAt.contains(digest); }

private:
    DrawGuard& guardOf(Subject subject);
    // The costliest subjects of the pass that may go, until what is left fits the allowance.
    std::vector<Subject> overThePass() const;

    DrawGuardLimits m_limits;
    BuildBudget m_builds;
    std::map<Subject, DrawGuard> m_guards;
    // The pass's draws together, judged as one draw.
    DrawGuard m_pass;
    // What each subject's draws cost in this pass, in the renderer's time less building.
    std::map<Subject, Seconds> m_costs;
    DrawCost m_passCost;
    std::set<Subject> m_tooSlow;
    std::set<std::string> m_stoppedAt;
};

#pragma once

// How much new code a main-loop pass may build: compiling and linking a program, and the driver's
// build of its code for a state it has not drawn in (a software renderer builds at the first draw
// of a program, and again for each blend mode or texture state it meets). Each build of a
// performer's shader may take up to the check's bound; several in one pass would hold the outputs
// as long as all of them together. What the budget refuses waits for a later pass.
class BuildBudget {
public:
    static constexpr int BUILDS_PER_PASS = 1;

    void newPass() { m_left = BUILDS_PER_PASS; }
    // True, and counted, when one more build may run in this pass.
    bool take();

private:
    int m_left = BUILDS_PER_PASS;
};

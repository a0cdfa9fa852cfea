#pragma once

// Offers this process to the kernel's out-of-memory killer with that score (its oom_score_adj;
// 1000 is the most there is): it takes the process with the highest score first, so a checker
// goes before the mixer. Raising one's own score needs no privilege; where it cannot be written
// the process keeps the score it has.
void offerToOomKiller(int score);

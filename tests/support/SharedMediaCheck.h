#pragma once

class MediaCheck;

// The real media checker beside the test binary, with its default limits, one for the binary: the
// verdicts on its clips are kept from one test to the next, as in the mixer.
MediaCheck& sharedMediaCheck();

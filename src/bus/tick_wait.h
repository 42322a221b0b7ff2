// The pause a card's sequence needs between two of its steps: until the
// next clock tick (a converter's channel settling, the Cx-Test card's reset
// taking hold, the Rx-Test card's input switching over).
//
// The card layer never waits by itself: it speaks to the cards and nothing
// else. The layer that runs the sequence hands in how the pause is spent,
// because only it knows what must go on meanwhile (the screen and the
// keyboard at a key wait; the dead man's switch and the watchdog line while
// the 500 V are on).
#pragma once

class TickWait {
 public:
  // Returns at the next clock tick.
  virtual void next_tick() = 0;

 protected:
  ~TickWait() = default;
};

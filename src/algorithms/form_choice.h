// The form that a family of routines runs in: chosen once, at the first use, as the best one that
// the processor has, unless a test or the benchmark holds the family to one form.
#ifndef ZERB_ALGORITHMS_FORM_CHOICE_H
#define ZERB_ALGORITHMS_FORM_CHOICE_H

#include <atomic>

// The form held in slot, which best() fills when it is still null. Threads that meet here at once
// choose the same form; the first one to store it wins.
template <typename Form>
const Form *ChosenForm(std::atomic<const Form *> &slot, const Form *(*best)()) {
  const Form *form = slot.load(std::memory_order_acquire);
  if (form != nullptr) return form;
  const Form *chosen = best();
  if (slot.compare_exchange_strong(form, chosen, std::memory_order_acq_rel)) return chosen;
  return form;
}

#endif

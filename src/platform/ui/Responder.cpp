/*
 * One static pointer, shared by every responder, names the first responder. Becoming first asks
 * the current holder to resign first. Touch and key handlers forward to nextResponder until the
 * chain ends.
 */
#include "platform/ui/Responder.h"

namespace sb {

Responder::~Responder() {
    // Clearing it keeps a destroyed responder from staying recorded as first responder.
    if (firstResponder_ == this) firstResponder_ = nullptr;
}

bool Responder::becomeFirstResponder() {
    if (firstResponder_ == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // If the current holder refuses to resign, the change fails and it stays first. The base
    // resign always agrees, so only an override can refuse.
    if (firstResponder_ && !firstResponder_->resignFirstResponder()) return false;
    firstResponder_ = this;
    didBecomeFirstResponder();
    return true;
}

bool Responder::resignFirstResponder() {
    if (firstResponder_ != this) return true;
    // The pointer is cleared before the hook runs, so the hook already sees isFirstResponder as
    // false.
    firstResponder_ = nullptr;
    didResignFirstResponder();
    return true;
}

void Responder::touchesBegan(const Touch& t) {
    if (Responder* n = nextResponder()) n->touchesBegan(t);
}
void Responder::touchesMoved(const Touch& t) {
    if (Responder* n = nextResponder()) n->touchesMoved(t);
}
void Responder::touchesEnded(const Touch& t) {
    if (Responder* n = nextResponder()) n->touchesEnded(t);
}
void Responder::touchesCancelled(const Touch& t) {
    if (Responder* n = nextResponder()) n->touchesCancelled(t);
}

bool Responder::keyDown(const KeyEvent& e) {
    Responder* n = nextResponder();
    // At the end of the chain the key counts as unhandled.
    return n ? n->keyDown(e) : false;
}

}  // namespace sb

#pragma once
#include <string>

#include "platform/ui/Touch.h"

namespace sb {

// Receives touches and keys. Unhandled touches and keys go on along the
// responder chain (view -> its controller -> superview -> ... -> window).
// One responder of the application is first responder and gets key input.
class Responder {
public:
    virtual ~Responder();

    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder_ == this; }
    static Responder* firstResponder() { return firstResponder_; }

    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);

    // Answers whether the key was handled.
    virtual bool keyDown(const KeyEvent& event);
    // Text typed while this responder is first.
    virtual void insertText(const std::string& text) {}

protected:
    // Hook for subclasses that must react (text fields show the keyboard).
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}

private:
    static inline Responder* firstResponder_ = nullptr;
};

}  // namespace sb

#pragma once

namespace sb {

enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class AutocorrectionType { Default, No, Yes };
enum class SpellCheckingType { Default, No, Yes };
enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress, DecimalPad, WebSearch };
enum class KeyboardAppearance { Default, Dark, Light };
enum class ReturnKeyType { Default, Go, Join, Next, Route, Search, Send, Done, Continue };

// How the virtual keyboard of a text input is set up. The desktop has a real
// keyboard, so these are kept as data for the screens and tests that read them.
struct TextInputTraits {
    AutocapitalizationType autocapitalizationType = AutocapitalizationType::Sentences;
    AutocorrectionType autocorrectionType = AutocorrectionType::Default;
    SpellCheckingType spellCheckingType = SpellCheckingType::Default;
    KeyboardType keyboardType = KeyboardType::Default;
    KeyboardAppearance keyboardAppearance = KeyboardAppearance::Default;
    ReturnKeyType returnKeyType = ReturnKeyType::Default;
    bool enablesReturnKeyAutomatically = false;
    bool secureTextEntry = false;
};

}  // namespace sb

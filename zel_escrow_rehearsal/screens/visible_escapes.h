#pragma once
// The hidden-character rule of every website text the signer shows for approval.
#include <QString>
#include <string>

namespace zel {

// Website texts shown for approval, with every character that draws as nothing or changes how
// the rest reads (controls, format and direction characters, zero-width and other
// default-ignorable characters, separators, spaces other than the plain one) written as
// \uXXXX per UTF-16 unit, so the screen cannot read differently from what is signed.
QString visibleText(const QString& text);
// The same for indented display text, whose own line feeds are its layout and stay.
QString visibleLayout(const QString& displayText);
QString visibleJson(const std::string& displayText);

}  // namespace zel

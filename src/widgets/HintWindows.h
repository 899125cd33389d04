#pragma once

class QRect;
class QWidget;

// Hints (Qt's tool tips) never take a click: a hint that happens to lie over a
// control lets the click through to it, as a pointer hint should. Installed once
// on the application at start-up.
void LetClicksThroughHints();

// The hint window now shown, nullptr when none.
QWidget *ShownHint();

// Moves the hint now shown off a control it was placed over, above the control
// or, with no room above, below it. The control's rectangle is global.
void KeepHintOffArea(const QRect &globalArea);

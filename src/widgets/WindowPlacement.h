#pragma once

class QWidget;

// Window placement kept in the settings under the window's class name followed by
// "Top", "Left", "Height", "Width" and "State". The settings must be prepared.

// A maximised or minimised window stores State 1 only, keeping the position and
// size it had before; a normal one stores Top and Left, Height and Width when it
// can be maximised, and State 0. Errors are swallowed.
void SaveFormPlacement(QWidget *window);

// Applies the stored placement (defaults: the current values). A window whose
// dynamic property "centeredOnDesktop" is true is first centred on its work area.
// A sizeable window gets its size back; State other than 0 maximises a window
// that can be maximised. Throws AppError on a stored value of the wrong type.
void RestoreFormPlacement(QWidget *window);

// Centres the window on the work area of the screen that holds it.
void CenterOnWorkArea(QWidget *window);

#pragma once

class QLabel;

// The windows' places were drawn for a narrower 8-point face than the
// sans-serif faces of a Linux desktop. These keep every text whole without
// moving a control out of its frame.

// Grows the label to the right, up to `rightEdge` (the last column it may
// use, in its parent's coordinates); a text still wider is condensed.
void FitLabel(QLabel* label, int rightEdge);

// Keeps the label's size; a text wider than the label is drawn in a narrower
// stretch of the same face. Call it once the label is placed and has its text.
void CondenseToFit(QLabel* label);

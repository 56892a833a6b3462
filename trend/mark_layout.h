#pragma once

#include <vector>

#include <QRectF>

// Where the texts of the event marks go on a plot. A mark is a vertical line
// at its time; its text stands beside the line, on the right or, where the
// right has no room, on the left, in one of the rows from the top of the
// plot. No text overlaps another text or any mark's line: a line ends below
// the texts that stand across it, and a text for which no place is left is
// not drawn (the mark's tool tip still tells it).
struct MarkText
{
    qreal x = 0; // the mark's line
    qreal full_width = 0; // width of the whole text
    qreal short_width = 0; // width of the short text
};

struct MarkPlace
{
    enum Text { None, Full, Short };
    Text text = None;
    QRectF box; // where the text stands, when shown
    qreal line_top = 0; // the line runs from here to the bottom of the area
};

// `marks` in any order; the later ones (newer marks) are placed first. Texts
// are `text_height` high and keep `gap` pixels from their line and from each
// other; they use at most `max_rows` rows, from the top of `area` down.
std::vector<MarkPlace> place_mark_texts(
    const std::vector<MarkText> &marks, const QRectF &area, qreal text_height, qreal gap, int max_rows);

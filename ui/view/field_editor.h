#pragma once

// Shaping the field with the mouse and the field commands: clicks (Shift rectangles, Ctrl mirror
// images), clearing, background colour, the field data dialog, and the hexagon counts shown in
// status pane 0.

#include "core/field/hex_geometry.h"
#include "field_surface.h"

#include <cstdint>

// The cell hit by the most recent successful click; program-wide, (0, 0) at start, kept across
// new, open and size changes.
extern kv::HexCoord LastClickedCell;

class FieldEditor
{
public:
    explicit FieldEditor(FieldViewContext& view);

    // 0 grey, 1 red, 2 green, 3 blue, 4 yellow; new blocked cells get code 'A' + this.
    int FillColourIndex = 0;

    // Left button released at (x, y), client coordinates. Does nothing outside ModeEditing.
    void OnLeftButtonUp(int x, int y, bool shift, bool ctrl);
    void SetCellSymmetric(int column, int row, std::uint8_t code, int width, int height, bool ctrl);
    // Free cells against piece hexagons, into status pane 0.
    void ShowHexagonCounts();

    void ClearField(); // "Veld &schoonmaken"
    void ChooseBackground(); // "&Achtergrondkleur..."; acts only in ModeEditing
    void EditFieldData(); // "&Veldgegevens..."

private:
    FieldViewContext& view_;
};

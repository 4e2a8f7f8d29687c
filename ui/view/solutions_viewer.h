#pragma once

// Browsing the solutions of the last search, one at a time, read from the solutions file at
// every drawing.

#include "field_surface.h"

#include <cstdint>

class SolutionsViewer {
public:
    explicit SolutionsViewer(FieldViewContext& view);

    std::int32_t CurrentSolution = 0;
    std::int32_t ShowInColour = 0;

    void Show(int inColour); // "&Toon oplossingen zwart-wit" (0) / "Toon oplossingen in kleur" (1)
    void First();
    void Next();
    void Previous();
    void Last();
    void Done(); // "&Klaar met oplossingen"

    // Draws solution n on `surface` and, when drawn, writes "Oplossing %d/%d" to pane 0.
    void DrawSolution(FieldSurface& surface, int n);

private:
    FieldViewContext& view_;
};

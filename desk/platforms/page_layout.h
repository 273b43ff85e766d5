#pragma once
// How a platform's page in the window is laid out, as data: the window
// front (desk/shell) builds the widgets from it, so the page's design lives
// with the platform. No widget code here.
#include <utility>
#include <vector>

namespace desk {

struct Place {
    int x, y, width, height;
};

struct PageWidget {
    enum class Kind {
        Container,  // the browser's container
        List,       // the product list
        ModeTabs,   // keyword / shop run tabs
        Edit,       // a line edit; `label` left of it
        Choice,     // a drop-down of `choices` (its text and index go to the page state)
        Button,
        Log,
    };
    Kind kind;
    const char* name;  // design name (UTF-8)
    Place place;
    int tab = -1;                 // Edit, Choice: on this page of the mode tabs; -1: on the page
    const char* label = nullptr;  // Edit (UTF-8)
    std::vector<std::pair<const char*, int>> choices = {};  // Choice: item text (UTF-8) and its number
};

// The platform's radio button on the selection page.
struct SelectionRadio {
    const char* name;  // design name (UTF-8)
    Place place;
    const char* text;  // UTF-8
    int position;      // creation order among the radio buttons
    bool checked = false;
};

struct PageLayout {
    SelectionRadio radio;
    std::vector<PageWidget> widgets;  // in creation order
};

}  // namespace desk

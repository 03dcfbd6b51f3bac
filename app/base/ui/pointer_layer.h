// A widget that only places its children over other widgets. In Qt a
// widget takes every press inside its rectangle, so such a layer, left as
// it is, makes whatever lies below it dead to the pointer. Here its mask
// follows its shown children (their geometry, their own masks), so a press
// reaches what lies below wherever no child shows. For widgets that paint
// nothing themselves: the mask clips their painting too.
#pragma once

class QWidget;

namespace qv::ui {

// Once per layer; a nested layer keeps its parent layer's mask up to date.
void passPointerBesideChildren(QWidget* layer);

}  // namespace qv::ui

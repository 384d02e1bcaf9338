# Script half of the inventory example: formatting and arithmetic that are
# easier in Tcl, called from the C half.
namespace eval inventory {
  variable items {}
}

proc inventory::add {name price count} {
  variable items
  lappend items [list $name $price $count]
  return [llength $items]
}

proc inventory::line {item} {
  lassign $item name price count
  format "%-28s %3d x %8.2f = %9.2f" [list $name] $count $price [expr {$count * $price}]
}

proc inventory::total {} {
  variable items
  set sum 0.0
  foreach item $items {
    lassign $item name price count
    set sum [expr {$sum + $count * $price}]
  }
  return $sum
}

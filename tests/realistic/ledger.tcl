# ledger.tcl - the bookkeeping half of the program: entries come in as
# lines of text, go out as a report.  Embedded by ZEL_INCLUDE, so the
# program needs no script file at run time.

namespace eval ledger {
    variable entries {}
    variable accounts [dict create]
    # The separator of the exported format is a tab; the translator must
    # keep it as one, or every record below would be one field.
    variable sep "	"
}

# Adds one entry: an account, an amount in cents, and a note.
proc ledger::add {account cents note} {
    variable entries
    variable accounts
    if {![string is integer -strict $cents]} {
        error "not an amount: $cents"
    }
    lappend entries [list $account $cents $note]
    dict incr accounts $account $cents
    return [llength $entries]
}

# Parses records "account<TAB>cents<TAB>note", one per line; blank lines
# and lines that begin with "#" are skipped.
proc ledger::load {text} {
    variable sep
    set n 0
    foreach line [split $text \n] {
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} continue
        set fields [split $line $sep]
        if {[llength $fields] != 3} {
            error "bad record: [string map [list $sep <TAB>] $line]"
        }
        lassign $fields account cents note
        add $account $cents $note
        incr n
    }
    return $n
}

# The balance of one account, or of all of them.
proc ledger::balance {{account *}} {
    variable accounts
    set sum 0
    dict for {name cents} $accounts {
        if {[string match $account $name]} {
            incr sum $cents
        }
    }
    return $sum
}

# Cents as an amount with two decimals and a sign.
proc ledger::money {cents} {
    set sign [expr {$cents < 0 ? "-" : ""}]
    set cents [expr {abs($cents)}]
    return [format "%s%d.%02d" $sign [expr {$cents / 100}] [expr {$cents % 100}]]
}

# A report with one line per account, sorted by name, and a total.
proc ledger::report {} {
    variable accounts
    set lines {}
    foreach name [lsort [dict keys $accounts]] {
        lappend lines [format "%-10s %10s" $name [money [dict get $accounts $name]]]
    }
    lappend lines [string repeat - 21]
    lappend lines [format "%-10s %10s" total [money [balance]]]
    return [join $lines \n]
}

# The records again, in the exported format.
proc ledger::export {} {
    variable entries
    variable sep
    set out {}
    foreach entry $entries {
        lappend out [join $entry $sep]
    }
    return [join $out \n]
}

# Fields of an exported record, counted: 3 when the tab survived.
proc ledger::fields {record} {
    variable sep
    return [llength [split $record $sep]]
}

# A tab given inside a string: a map on it shows whether it is still one.
proc ledger::tabs_shown {text} {
    return [string map [list "\t" <TAB> " " <SP>] $text]
}

# Words of a note, longest first, for the summary line.
proc ledger::keywords {} {
    variable entries
    set words {}
    foreach entry $entries {
        foreach word [lindex $entry 2] {
            set word [string tolower [string trim $word {.,;:!?}]]
            if {[string length $word] > 3 && $word ni $words} {
                lappend words $word
            }
        }
    }
    return [lsort -command {apply {{a b} {
        set d [expr {[string length $b] - [string length $a]}]
        expr {$d != 0 ? $d : [string compare $a $b]}
    }}} $words]
}

# Checks that the program's commands written in C are there and answer.
proc ledger::check_commands {} {
    set got [list [answer] [count-words a b c] [ignore x y] [info commands registry]]
    if {$got ne {42 3 {} {}}} {
        error "C commands answered $got"
    }
    return ok
}

ledger::load {
    # opening balances
    cash	12050	Opening balance, counted twice.
    bank	250000	Transfer from the old account.
    cash	-1999	Coffee beans; filters.
    food	-4250	Market: bread, cheese, apples.
    bank	-120000	Rent for the month of March.
    cash	500	Found under the sofa!
}
puts "loaded [llength $ledger::entries] entries"

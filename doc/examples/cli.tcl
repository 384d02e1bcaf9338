puts "cli script"

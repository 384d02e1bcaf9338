puts "gui script"

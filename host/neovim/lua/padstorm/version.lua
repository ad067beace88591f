-- The version of the padstorm plugin: the same as the program's (the build
-- refuses to go on when they differ).
return '1.0.0'

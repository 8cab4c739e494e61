-- Erase scan: every block of every die erased by the erase plug-in.
function main()
    return NorScan("Grimpell")
end

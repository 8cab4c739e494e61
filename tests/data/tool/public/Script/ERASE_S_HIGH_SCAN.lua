-- Erase-status high scan: check pages between two erase passes.
function main()
    return NorScan("Harnoce")
end

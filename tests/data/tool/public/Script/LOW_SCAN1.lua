-- Low scan: the parallel zero-bit read test.
function main()
    return NorScan("Fennaly")
end

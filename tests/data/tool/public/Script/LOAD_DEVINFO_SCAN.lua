-- Saved per-LUN characterisation data into the device information.
function main()
    return NorScan("Lurbant")
end
